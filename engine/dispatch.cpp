#include "engine/dispatch.h"

#include <fmt/format.h>

#include "engine/identify.h"
#include "families/installshield/report.h"
#include "families/other/advinst.h"
#include "families/other/embedded.h"
#include "families/other/install4j_report.h"
#include "families/other/qtifw_report.h"
#include "families/other/store_report.h"
#include "families/other/stubs_report.h"
#include "families/other/updater_report.h"
#include "families/sevenz/sfx_report.h"
#include "families/squirrel/bundle.h"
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
KindRow interim_kind(const StubProbe&, const StubId& id) {
  switch (id.kind) {
    case StubKind::seven_zip_sfx:
      if (id.sfx_config) {
        return {"7z-sfx", "7-Zip self-extracting installer (7zS/7zSD)",
                "7-Zip SFX module with config", Certainty::Certain};
      }
      return {"7z-sfx", "Self-extracting 7z archive", "EXE stub + 7z archive", Certainty::Certain};
    case StubKind::advanced_installer:
    case StubKind::msi_resource:
    case StubKind::custom_installer:
    case StubKind::store_installer:
    case StubKind::office_c2r:
    case StubKind::install4j:
    case StubKind::install_builder:
    case StubKind::par_packer:
    case StubKind::download_stub:
    case StubKind::install_shield:
    case StubKind::squirrel:
    case StubKind::google_updater:
    case StubKind::qt_ifw:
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
  if (id->kind == StubKind::store_installer)
    return report_store_installer(probe, id->evidence, report);
  if (id->kind == StubKind::office_c2r) return report_office_c2r(probe, id->evidence, report);
  if (id->kind == StubKind::install4j) return report_install4j(probe, id->evidence, report);
  if (id->kind == StubKind::install_builder)
    return report_install_builder(probe, id->evidence, report);
  if (id->kind == StubKind::par_packer) return report_par_packer(probe, id->evidence, report);
  if (id->kind == StubKind::download_stub) return report_download_stub(probe, report);
  if (id->kind == StubKind::install_shield) return report_installshield(probe, id->evidence, report);
  if (id->kind == StubKind::squirrel) return read_squirrel_bundle(probe, id->evidence, report);
  if (id->kind == StubKind::qt_ifw) return read_qtifw_installer(probe, id->evidence, report);
  if (id->kind == StubKind::google_updater)
    return report_google_updater(probe, id->evidence, report);
  KindRow row = interim_kind(probe, *id);
  set_installer_kind(report, row.id, row.label, std::move(row.built_with), row.certainty,
                     id->evidence);
  return {};
}

}  // namespace tarnsight
