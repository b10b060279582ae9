#include "engine/dispatch.h"

#include <fmt/format.h>

#include "engine/identify.h"
#include "families/other/advinst.h"
#include "families/other/embedded.h"
#include "families/other/qtifw_trailer.h"
#include "families/sevenz/sfx_report.h"
#include "model/build.h"

namespace tarnsight {

namespace {

struct KindRow {
  const char* id;
  const char* label;
  std::optional<std::string> built_with;
  Certainty certainty;
};

// The installer kind a family's report starts from, until that report is read
// in full.
KindRow interim_kind(const StubProbe& probe, const StubId& id) {
  switch (id.kind) {
    case StubKind::squirrel:
      return {"squirrel", "Squirrel.Windows installer", "Squirrel.Windows Setup.exe",
              Certainty::Certain};
    case StubKind::store_installer:
      return {"download-stub", "Download stub (Microsoft Store Installer)",
              "Microsoft Store Installer", Certainty::Certain};
    case StubKind::google_updater:
      return {"download-stub", "Download stub (Google updater / Omaha)",
              "Google's updater bootstrapper", Certainty::Certain};
    case StubKind::office_c2r:
      return {"download-stub", "Download stub (Office Click-to-Run)",
              "Microsoft Office Click-to-Run bootstrapper", Certainty::Certain};
    case StubKind::qt_ifw:
    {
      const auto trailer = find_qtifw_trailer(probe);
      return {"qt-ifw", "Qt Installer Framework installer",
              fmt::format("Qt Installer Framework ({})",
                          qtifw_marker_kind(trailer ? trailer->marker : 0x12023233)),
              Certainty::Certain};
    }
    case StubKind::install4j:
      return {"install4j", "install4j installer (Java)", "install4j", Certainty::Certain};
    case StubKind::install_builder:
      return {"installbuilder", "InstallBuilder installer", "InstallBuilder (BitRock)",
              Certainty::Certain};
    case StubKind::install_shield:
      return {"installshield", "InstallShield setup launcher", "InstallShield", Certainty::Certain};
    case StubKind::seven_zip_sfx:
      if (id.sfx_config) {
        return {"7z-sfx", "7-Zip self-extracting installer (7zS/7zSD)",
                "7-Zip SFX module with config", Certainty::Certain};
      }
      return {"7z-sfx", "Self-extracting 7z archive", "EXE stub + 7z archive", Certainty::Certain};
    case StubKind::par_packer:
      return {"par-packer", "Packed Perl application (PAR::Packer), not an installer",
              "PAR::Packer", Certainty::Certain};
    case StubKind::download_stub:
      return {"download-stub", "Likely a download stub", std::nullopt, Certainty::Likely};
    case StubKind::advanced_installer:
    case StubKind::msi_resource:
    case StubKind::custom_installer:
      break;  // read by their families
  }
  return {"unknown", "", std::nullopt, Certainty::Likely};
}

}  // namespace

Expected<void, std::string> packages_analyze(const ByteSource& source, const PeImage& image,
                                             Report& report) {
  const StubProbe probe = new_stub_probe(source, image);
  const auto id = identify_stub(probe);
  if (!id) return unexpected(std::string("not one of the installer families this module reads"));
  if (id->kind == StubKind::seven_zip_sfx) return report_seven_zip_sfx(probe, id->evidence, report);
  if (id->kind == StubKind::advanced_installer)
    return read_advinst_bootstrapper(probe, id->evidence, report);
  if (id->kind == StubKind::msi_resource) return report_msi_wrapper(probe, id->evidence, report);
  if (id->kind == StubKind::custom_installer)
    return report_custom_installer(probe, id->evidence, report);
  KindRow row = interim_kind(probe, *id);
  set_installer_kind(report, row.id, row.label, std::move(row.built_with), row.certainty,
                     id->evidence);
  return {};
}

}  // namespace tarnsight
