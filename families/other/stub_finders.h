// Small recognisers of setup stubs that identification asks in turn. Each
// answers the identification evidence when it hits, else none; read errors
// count as misses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/source.h"
#include "formats/pe/stub_probe.h"
#include "model/report.h"

namespace tarnsight {

// The overlay ends in "\nPAR.pm\n".
std::optional<Evidence> find_par_trailer(const StubProbe& probe);

// An Office Click-to-Run bootstrapper: its version words, and "C2R::Setup" in
// the first 32 MiB of the file.
std::optional<Evidence> find_c2r_setup(const StubProbe& probe);

// A ".wixburn" or ".ndata" section, or RCDATA resource 11111: files the other
// readers own, which identification leaves alone.
bool foreign_format_signs(const StubProbe& probe);

// A Windows Installer database (MSI) among the resource payloads.
std::optional<Evidence> find_msi_resource(const StubProbe& probe);

// Installers or archives in resources: a version word naming a setup program,
// or at least two payloads.
std::optional<Evidence> find_resource_payloads(const StubProbe& probe);

// The certificate table's file offset and bytes (at most 4 MiB), or none.
std::optional<std::pair<uint64_t, Bytes>> certificate_table_bytes(const StubProbe& probe);

}  // namespace tarnsight
