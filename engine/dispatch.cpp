/*
 * Turns an identified stub into a filled report: it builds one probe over the file, asks
 * identify_stub for the family, and passes the probe and report to the one reader that matches the
 * kind. That reader's result, success or error text, is returned as it is. An unidentified file
 * ends in an error before any reader runs.
 */
#include "engine/dispatch.h"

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

Expected<void, std::string> packages_analyze(const ByteSource& source, const PeImage& image,
                                             Report& report) {
  const StubProbe probe = new_stub_probe(source, image);
  const auto id = identify_stub(probe);
  if (!id) return unexpected(std::string("not one of the installer families this module reads"));
  // Refers into id, which lives until the function returns, so the evidence stays valid through
  // the reader's call.
  const Evidence& evidence = id->evidence;
  switch (id->kind) {
    case StubKind::squirrel: return read_squirrel_bundle(probe, evidence, report);
    case StubKind::store_installer: return report_store_installer(probe, evidence, report);
    case StubKind::google_updater: return report_google_updater(probe, evidence, report);
    case StubKind::office_c2r: return report_office_c2r(probe, evidence, report);
    case StubKind::advanced_installer: return read_advinst_bootstrapper(probe, evidence, report);
    case StubKind::qt_ifw: return read_qtifw_installer(probe, evidence, report);
    case StubKind::install4j: return report_install4j(probe, evidence, report);
    case StubKind::install_builder: return report_install_builder(probe, evidence, report);
    case StubKind::install_shield: return report_installshield(probe, evidence, report);
    case StubKind::seven_zip_sfx: return report_seven_zip_sfx(probe, evidence, report);
    case StubKind::par_packer: return report_par_packer(probe, evidence, report);
    case StubKind::msi_resource: return report_msi_wrapper(probe, evidence, report);
    case StubKind::custom_installer: return report_custom_installer(probe, evidence, report);
    // The only reader here called without the evidence.
    case StubKind::download_stub: return report_download_stub(probe, report);
  }
  // Reached only if the kind matches no case: the switch has no default, so a StubKind value added
  // without a case here ends in this error.
  return unexpected(std::string("not one of the installer families this module reads"));
}

}  // namespace tarnsight
