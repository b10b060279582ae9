// Which of the small installer families a Windows program belongs to: one
// identification test per family (a family with two signs tries them in
// order), each answering its evidence on a hit. The order in which they are
// asked is the registry's (engine/registry.cpp).
#pragma once

#include <optional>

#include "formats/pe/stub_probe.h"
#include "model/report.h"

namespace tarnsight {

std::optional<Evidence> identify_squirrel(const StubProbe& probe);
// The Store tag after the signature, then the original file name.
std::optional<Evidence> identify_store_installer(const StubProbe& probe);
// The Omaha tag in the certificate padding, then the updater resource.
std::optional<Evidence> identify_google_updater(const StubProbe& probe);
std::optional<Evidence> identify_advanced_installer(const StubProbe& probe);
std::optional<Evidence> identify_qt_ifw(const StubProbe& probe);
std::optional<Evidence> identify_install4j(const StubProbe& probe);
std::optional<Evidence> identify_install_builder(const StubProbe& probe);
// The version words, then the stream signature at the start of the overlay.
std::optional<Evidence> identify_installshield(const StubProbe& probe);
std::optional<Evidence> identify_seven_zip_sfx(const StubProbe& probe);
std::optional<Evidence> identify_par_packer(const StubProbe& probe);
std::optional<Evidence> identify_office_c2r(const StubProbe& probe);
// Signs of a file the other readers own (a ".wixburn" or ".ndata" section,
// RCDATA resource 11111): the registry's stop before the last three families.
std::optional<Evidence> other_readers_signs(const StubProbe& probe);
std::optional<Evidence> identify_msi_wrapper(const StubProbe& probe);
std::optional<Evidence> identify_custom_installer(const StubProbe& probe);
std::optional<Evidence> identify_download_stub(const StubProbe& probe);

}  // namespace tarnsight
