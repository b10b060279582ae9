/*
 * Describes a PE image from its headers and import table when no installer format was found in it.
 * Imported function names are looked up in a fixed table, and each new capability becomes a change
 * marked as likely, since an import shows what a program is able to do and not what it does. The
 * report then states the limit of this reading and points to data after the image. Results are
 * appended to the report, except the kind, which is replaced.
 */
#include "engine/plain.h"

#include <fmt/format.h>

#include <set>
#include <string>

#include "base/text.h"

namespace tarnsight {

// Names are matched whole, so the W and A forms of a function need a row each; they share one
// summary, which makes them count as one capability. The size is fixed here and in the header:
// change both when adding a row, as a missing initialiser would leave an empty row at the end.
const CapabilityImport capability_imports[16] = {
    {"CreateServiceW", ChangeCategory::Service, "can create Windows services"},
    {"CreateServiceA", ChangeCategory::Service, "can create Windows services"},
    {"URLDownloadToFileW", ChangeCategory::Downloads, "can download files"},
    {"URLDownloadToFileA", ChangeCategory::Downloads, "can download files"},
    {"InternetOpenUrlW", ChangeCategory::Downloads, "can download from the internet (WinINet)"},
    {"InternetOpenUrlA", ChangeCategory::Downloads, "can download from the internet (WinINet)"},
    {"WinHttpOpen", ChangeCategory::Downloads, "can make HTTP requests (WinHTTP)"},
    {"MsiInstallProductW", ChangeCategory::RunsCode, "can run Windows Installer packages"},
    {"MsiInstallProductA", ChangeCategory::RunsCode, "can run Windows Installer packages"},
    {"DiInstallDriverW", ChangeCategory::Driver, "can install drivers"},
    {"UpdateDriverForPlugAndPlayDevicesW", ChangeCategory::Driver, "can install drivers"},
    {"SetupCopyOEMInfW", ChangeCategory::Driver, "can install driver packages (INF)"},
    {"CertAddEncodedCertificateToStore", ChangeCategory::RootCertificate,
     "can add certificates to a certificate store"},
    {"CertAddCertificateContextToStore", ChangeCategory::RootCertificate,
     "can add certificates to a certificate store"},
    {"NetUserAdd", ChangeCategory::UserAccount, "can create user accounts"},
    {"FwpmFilterAdd0", ChangeCategory::Firewall, "can add Windows Filtering Platform filters"},
};

void describe_plain_program(const PeImage& image, const std::vector<ImportedDll>& imports,
                            Report& report) {
  constexpr uint16_t kImageFileDll = 0x2000;
  Evidence kind_evidence;
  kind_evidence.source =
      "No NSIS, Inno Setup, WiX Burn, Squirrel, SFX or embedded-installer signature was found";
  // The kind id is "exe" for a DLL too; only the title differs. It is no more than likely because
  // it rests on signatures that were not found.
  report.kind = InstallerKind{"exe",
                              (image.characteristics & kImageFileDll)
                                  ? "Windows DLL"
                                  : "Windows program (no known installer format found)",
                              std::nullopt,
                              Certainty::Likely,
                              {kind_evidence}};

  // Holds summaries, not function names. The views point into the constant table, so they stay
  // valid for the whole loop.
  std::set<std::string_view> used;
  for (const ImportedDll& dll : imports) {
    for (const std::string& function : dll.functions) {
      const CapabilityImport* row = nullptr;
      for (const CapabilityImport& r : capability_imports) {
        if (r.function == function) {
          row = &r;
          break;
        }
      }
      // Skips functions without a row and summaries already reported. If CreateServiceA is met
      // before CreateServiceW, there is one change, and its evidence names CreateServiceA alone.
      if (!row || !used.insert(row->summary).second) continue;
      Change change;
      change.category = row->category;
      change.certainty = Certainty::Likely;
      change.summary = fmt::format("Program {}", row->summary);
      change.context = "capability only: the program imports the API; it may never call it";
      Evidence e;
      e.source = fmt::format("Imports {}!{}", dll.dll, function);
      change.evidence.push_back(std::move(e));
      report.changes.push_back(std::move(change));
    }
  }

  // Added whether or not capabilities were found, so that an empty list of changes is not read as
  // a program that changes nothing.
  Note cant_tell;
  cant_tell.level = NoteLevel::Limit;
  cant_tell.title = "What this program changes can't be told from the file";
  cant_tell.detail =
      "It is not a recognised installer package, so there is no declared list of files, registry "
      "values or services to read. Only what the file itself reveals is shown.";
  report.notes.push_back(std::move(cant_tell));

  if (image.overlay.present) {
    Note overlay;
    overlay.level = NoteLevel::Info;
    overlay.title =
        fmt::format("{} of unrecognised data after the program", format_size(image.overlay.length));
    overlay.detail = "Custom installers often keep their payload here.";
    Evidence e;
    e.source = "PE overlay";
    e.offset = image.overlay.start;
    e.length = image.overlay.length;
    overlay.evidence.push_back(std::move(e));
    report.notes.push_back(std::move(overlay));
  }
}

}  // namespace tarnsight
