// Which of the other installer families a PE file belongs to: a fixed order
// of cheap tests, the first hit wins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/source.h"
#include "formats/pe/stub_probe.h"
#include "model/report.h"

namespace tarnsight {

enum class StubKind : uint8_t {
  squirrel = 0,
  store_installer = 1,
  google_updater = 2,
  office_c2r = 3,
  advanced_installer = 4,
  qt_ifw = 5,
  install4j = 6,
  install_builder = 7,
  install_shield = 8,
  seven_zip_sfx = 9,
  par_packer = 10,
  msi_resource = 11,
  custom_installer = 12,
  download_stub = 13,
};

struct StubId {
  Evidence evidence;  // source: the one-line identification text
  StubKind kind = StubKind::squirrel;
  bool sfx_config = false;  // for a 7z overlay: whether a config block came first
};

std::optional<StubId> identify_stub(const StubProbe& probe);

// The "installer" entry's probe: the identification text, or none.
std::optional<std::string> packages_probe(const ByteSource& source, const PeImage& image);

}  // namespace tarnsight
