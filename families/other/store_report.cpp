/*
 * Reports a Microsoft Store download stub from the JSON tag it may carry. The installer kind is
 * set first; then a tag, if found, supplies facts, a tab with the whole JSON and a note about its
 * signature. The download change and the warning follow in either case, using the product title
 * and the tag as evidence when there are any. The JSON helpers return nothing for a missing or
 * wrongly typed member, so a damaged tag just yields fewer facts.
 */
#include "families/other/store_report.h"

#include <fmt/format.h>

#include "families/other/store_tags.h"
#include "model/build.h"
#include "model/report_kit.h"
#include "model/report_words.h"

namespace tarnsight {

namespace {

using Json = nlohmann::json;

// The pointer leads into the given object and is valid only as long as that object lives.
const Json* member(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const Json& object, const char* name) {
  const Json* value = member(object, name);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The entry of "localized" for the default locale, else its first member.
const Json* locale_entry(const Json& root) {
  const Json* localized = member(root, "localized");
  if (!localized || !localized->is_object()) return nullptr;
  const std::string key = string_member(root, "defaultLocale").value_or("en-us");
  // The entry may be of any JSON type; string_member then finds nothing in one that is not an
  // object.
  if (const Json* entry = member(*localized, key.c_str())) return entry;
  if (localized->empty()) return nullptr;
  // nlohmann::json sorts object keys by default, so this is the alphabetically first locale, not
  // the first one written.
  return &localized->begin().value();
}

std::optional<int64_t> signed_integer(const Json* value) {
  if (!value) return std::nullopt;
  // The library counts unsigned numbers as integers too, so they are excluded here and checked for
  // range below. Fractions and values above INT64_MAX give none.
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<int64_t>();
  if (value->is_number_unsigned()) {
    const uint64_t u = value->get<uint64_t>();
    if (u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(u);
  }
  return std::nullopt;
}

}  // namespace

std::string utc_date_of_seconds(int64_t seconds) {
  int64_t days = seconds / 86400;
  // Division rounds toward zero, but times before 1970 need rounding down: -1 second gives day 0,
  // corrected to -1, which is 1969-12-31.
  if (seconds % 86400 < 0) --days;
  // Days since 1970-01-01 to a civil date (proleptic Gregorian).
  days += 719468;
  // An era is 400 years or 146097 days. Years are counted from 1 March here, which puts the leap
  // day at the end of a year.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t year = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the previous March-based year. Second 0 gives year 1969, day of
  // year 306 and mp 10, hence month 1, day 1 and, after this step, 1970.
  if (month <= 2) ++year;
  return fmt::format("{:04}-{:02}-{:02}", year, month, day);
}

Expected<void, std::string> report_store_installer(const StubProbe& probe,
                                                   const Evidence& identified, Report& report) {
  set_installer_kind(report, words::kind::kDownloadStub,
                     "Download stub (Microsoft Store Installer)",
                     std::string("Microsoft Store Installer"), Certainty::Certain, identified);
  // Stands in for the title in the sentences below when the tag or its title is absent.
  std::string name = "the app";
  const auto tag = find_store_tag(probe);
  // Declared outside the block because the change and the note after it cite the tag as well.
  std::optional<Evidence> tag_evidence;
  if (tag) {
    const Evidence e_tag = evidence_at("MSStoreTag001 JSON (after the Authenticode signature)",
                                       tag->offset, tag->length);
    tag_evidence = e_tag;
    const Json& root = tag->json;
    if (const Json* entry = locale_entry(root)) {
      if (auto title = string_member(*entry, "title")) {
        report_push_fact(report, certain_fact("Store product", *title, e_tag));
        name = *title;
      }
      if (auto publisher = string_member(*entry, "publisher"))
        report_push_fact(report, certain_fact("Store publisher", *publisher, e_tag));
    }
    if (auto id = string_member(root, "productId"))
      report_push_fact(report, certain_fact("Store product id", *id, e_tag));
    if (const Json* pfns = member(root, "pfns"); pfns && pfns->is_array()) {
      std::vector<std::string> names;
      for (const Json& item : *pfns) {
        if (item.is_string()) names.push_back(item.get<std::string>());
      }
      if (!names.empty())
        report_push_fact(report, certain_fact("Package family name", join(names, ", "), e_tag));
    }
    if (auto type = string_member(root, "installerType"))
      report_push_fact(report, certain_fact("Installer type", *type, e_tag));
    if (auto expires = signed_integer(member(root, "expires")))
      report_push_fact(report, certain_fact("Tag expires", utc_date_of_seconds(*expires), e_tag));

    Tab tab = tab_new("store-tag", "Store tag");
    std::string body;
    try {
      // The replace handler swaps invalid UTF-8 for a replacement character, where the default
      // handler would throw. Should dumping still fail, the tab is added with an empty body.
      body = root.dump(2, ' ', false, Json::error_handler_t::replace);
    } catch (const std::exception&) {
      body.clear();
    }
    tab.blocks.push_back(BlockText{"MSStoreTag001 (decompressed JSON)", std::move(body), true});
    report_push_tab(report, std::move(tab));
    report_push_note(
        report, note_with_evidence(
                    note_with_detail(
                        note_new(NoteLevel::Info,
                                 "The product tag sits outside the Authenticode-signed bytes"),
                        "It carries its own signature, checked by the Store Installer at run time; "
                        "Tarnsight does not verify that signature."),
                    e_tag));
  }
  // Without a tag, the evidence that identified the program backs both entries.
  const Evidence& cited = tag_evidence ? *tag_evidence : identified;
  report_push_change(report,
                     change_with_evidence(
                         change_with_context(
                             change_new(ChangeCategory::Downloads, Certainty::Likely,
                                        fmt::format("Downloads {} from the Microsoft Store", name)),
                             "installed by the Store as a packaged (MSIX) app"),
                         cited));
  report_push_note(
      report,
      note_with_evidence(
          note_with_detail(
              note_new(NoteLevel::Warn, "Downloads the real installer"),
              fmt::format(
                  "This is the Store's small installer for {}. The app itself comes from "
                  "the Microsoft Store when run; what it adds can't be told from this file.",
                  name)),
          cited));
  return {};
}

}  // namespace tarnsight
