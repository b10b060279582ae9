// The small families of setup programs that live in this folder, each by its
// own signs: a family with two signs tries them in order and answers the
// evidence of the first that hits.
#pragma once

#include <optional>

#include "formats/pe/stub_probe.h"
#include "model/report.h"

namespace tarnsight {

// The Store tag after the signature, then the original file name.
std::optional<Evidence> identify_store_installer(const StubProbe& probe);
// The Omaha tag in the certificate padding, then the updater resource.
std::optional<Evidence> identify_google_updater(const StubProbe& probe);
std::optional<Evidence> identify_advanced_installer(const StubProbe& probe);
std::optional<Evidence> identify_qt_ifw(const StubProbe& probe);
std::optional<Evidence> identify_install4j(const StubProbe& probe);
std::optional<Evidence> identify_install_builder(const StubProbe& probe);
// Signs of a file the other readers own (a ".wixburn" or ".ndata" section,
// RCDATA resource 11111).
std::optional<Evidence> other_readers_signs(const StubProbe& probe);

}  // namespace tarnsight
