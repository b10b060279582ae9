// The words of a report that code outside the family writing them looks up:
// installer kind ids, fact labels, tab and table ids, column headings, and
// the kind words of the deploy card. The family that writes a word and every
// reader of it name the same constant here, so a reworded label or heading is
// one edit that reaches both sides.
//
// The words themselves never change: saved reports, the page, the comparison
// and the Intune JSON key on them byte for byte.
#pragma once

#include <array>
#include <string_view>

namespace tarnsight::words {

// Installer kind ids (the report's kind.id).
namespace kind {
inline constexpr std::string_view kMsi = "msi";
inline constexpr std::string_view kMsm = "msm";
inline constexpr std::string_view kMst = "mst";
inline constexpr std::string_view kMsp = "msp";
inline constexpr std::string_view kMsiWrapper = "msi-wrapper";
inline constexpr std::string_view kInno = "inno";
inline constexpr std::string_view kNsis = "nsis";
inline constexpr std::string_view kBurn = "burn";
inline constexpr std::string_view kSquirrel = "squirrel";
inline constexpr std::string_view kMsix = "msix";
inline constexpr std::string_view kAdvancedInstaller = "advanced-installer";
inline constexpr std::string_view kInstallShield = "installshield";
inline constexpr std::string_view kInstall4j = "install4j";
inline constexpr std::string_view kInstallBuilder = "installbuilder";
inline constexpr std::string_view kQtIfw = "qt-ifw";
inline constexpr std::string_view kCustomInstaller = "custom-installer";
inline constexpr std::string_view kSevenZipSfx = "7z-sfx";
inline constexpr std::string_view kDownloadStub = "download-stub";
}  // namespace kind

// Fact labels read whatever the family (readers try several in turn); those
// read for one family only sit under it below.
inline constexpr std::string_view kFactProduct = "Product";
inline constexpr std::string_view kFactVersion = "Version";
inline constexpr std::string_view kFactPublisher = "Publisher";
inline constexpr std::string_view kFactProductCode = "Product code";
inline constexpr std::string_view kFactUpgradeCode = "Upgrade code";
inline constexpr std::string_view kFactPackageCode = "Package code";
inline constexpr std::string_view kFactBundleCode = "Bundle code";
inline constexpr std::string_view kFactPatchCode = "Patch code";
inline constexpr std::string_view kFactPackage = "Package";
inline constexpr std::string_view kFactInstallScope = "Install scope";
inline constexpr std::string_view kFactDefaultInstallFolder = "Default install folder";
inline constexpr std::string_view kFactProductName = "Product name";
inline constexpr std::string_view kFactProductVersion = "Product version";
inline constexpr std::string_view kFactBundleName = "Bundle name";
inline constexpr std::string_view kFactBundleVersion = "Bundle version";
inline constexpr std::string_view kFactDisplayName = "Display name";
inline constexpr std::string_view kFactPackageName = "Package name";
inline constexpr std::string_view kFactPackageVersion = "Package version";
inline constexpr std::string_view kFactTitle = "Title";
inline constexpr std::string_view kFactAppName = "App name";
inline constexpr std::string_view kFactName = "Name";

// The labels that name a report's version, in the order readers try them.
inline constexpr std::array<std::string_view, 4> kVersionFacts = {
    kFactVersion, kFactBundleVersion, kFactPackageVersion, kFactProductVersion};

namespace msi {
inline constexpr std::string_view kFactPlatformLanguages = "Platform; languages";
inline constexpr std::string_view kTableFiles = "msi-files";
inline constexpr std::string_view kTableComponents = "msi-components";
inline constexpr std::string_view kTableProperties = "msi-properties";
inline constexpr std::string_view kTableCustomActions = "msi-custom-actions";
inline constexpr std::string_view kColumnInstalledTo = "Installed to";
inline constexpr std::string_view kColumnWhen = "When";
inline constexpr std::string_view kColumnDefaultInstall = "Default install";
inline constexpr std::string_view kColumnProperty = "Property";
inline constexpr std::string_view kColumnValue = "Value";
// The database's Upgrade table, shown under its own name and columns.
inline constexpr std::string_view kTitleUpgrade = "Upgrade";
inline constexpr std::string_view kColumnUpgradeCode = "UpgradeCode";
inline constexpr std::string_view kColumnVersionMin = "VersionMin";
inline constexpr std::string_view kColumnVersionMax = "VersionMax";
inline constexpr std::string_view kColumnLanguage = "Language";
inline constexpr std::string_view kColumnAttributes = "Attributes";
}  // namespace msi

namespace inno {
inline constexpr std::string_view kFactAppId = "App ID";
inline constexpr std::string_view kFactInstallFolder = "Install folder";
inline constexpr std::string_view kFactArchitectures = "Architectures";
inline constexpr std::string_view kFactMinimumWindows = "Minimum Windows";
inline constexpr std::string_view kTableTypes = "inno-types";
inline constexpr std::string_view kTableTasks = "inno-tasks";
inline constexpr std::string_view kTableComponents = "inno-components";
inline constexpr std::string_view kTableFiles = "inno-files";
inline constexpr std::string_view kColumnName = "Name";
inline constexpr std::string_view kColumnDescription = "Description";
inline constexpr std::string_view kColumnDefault = "Default";
inline constexpr std::string_view kColumnCondition = "Condition";
inline constexpr std::string_view kColumnKind = "Kind";
inline constexpr std::string_view kColumnInTypes = "In types";
inline constexpr std::string_view kColumnFlags = "Flags";
inline constexpr std::string_view kColumnCheck = "Check";
inline constexpr std::string_view kColumnDestination = "Destination";
}  // namespace inno

namespace nsis {
inline constexpr std::string_view kTableSections = "nsis-sections";
inline constexpr std::string_view kTableSwitches = "nsis-switches";
inline constexpr std::string_view kTableFiles = "nsis-files";
inline constexpr std::string_view kColumnName = "Name";
inline constexpr std::string_view kColumnDefault = "Default";
inline constexpr std::string_view kColumnSwitch = "Switch";
inline constexpr std::string_view kColumnReadIn = "Read in";
inline constexpr std::string_view kColumnInstalledTo = "Installed to";
inline constexpr std::string_view kColumnRuns = "Runs";
inline constexpr std::string_view kColumnWhereInScript = "Where in script";
}  // namespace nsis

namespace burn {
inline constexpr std::string_view kFactBuiltWith = "Built with";
inline constexpr std::string_view kFactManifestSchema = "Manifest schema";
}  // namespace burn

namespace squirrel {
inline constexpr std::string_view kFactPackageId = "Package id";
inline constexpr std::string_view kFactAuthors = "Authors";
}  // namespace squirrel

namespace msix {
inline constexpr std::string_view kFactPublisherName = "Publisher name";
inline constexpr std::string_view kFactPublisherSubject = "Publisher (certificate subject)";
}  // namespace msix

namespace installshield {
inline constexpr std::string_view kFactProjectType = "Project type";
}  // namespace installshield

namespace install4j {
inline constexpr std::string_view kFactApplicationId = "Application ID";
}  // namespace install4j

// Tabs of the download stubs and updater payloads.
namespace stub {
inline constexpr std::string_view kTabUpdater = "updater";
inline constexpr std::string_view kTabOmaha = "omaha";
}  // namespace stub

// Detection rule kinds of the deploy card.
namespace detection {
inline constexpr std::string_view kProductCode = "productCode";
inline constexpr std::string_view kRegistry = "registry";
inline constexpr std::string_view kScript = "script";
}  // namespace detection

// Kinds of the parts updater detection finds.
namespace updater_part {
inline constexpr std::string_view kProgram = "program";
inline constexpr std::string_view kFeed = "feed";
inline constexpr std::string_view kOption = "option";
inline constexpr std::string_view kFormat = "format";
inline constexpr std::string_view kTask = "task";
inline constexpr std::string_view kService = "service";
inline constexpr std::string_view kStartup = "startup";
inline constexpr std::string_view kDownload = "download";
}  // namespace updater_part

// The steps of a payload id ("res:…|zip:…").
namespace payload_step {
inline constexpr std::string_view kResource = "res";
inline constexpr std::string_view kRange = "range";
inline constexpr std::string_view kInvert = "xorff";
inline constexpr std::string_view kZip = "zip";
inline constexpr std::string_view kSevenZip = "7z";
inline constexpr std::string_view kInstallShield = "is";
}  // namespace payload_step

}  // namespace tarnsight::words
