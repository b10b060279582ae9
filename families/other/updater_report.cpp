/*
 * Reports a Google updater stub from two independent sources: the Omaha tag in the certificate
 * table and the updater archive among the resources. The tag is split into key and value pairs,
 * which supply the product name and install scope; the name is then reused in the download change
 * and the closing note. The archive is opened as 7z, and archives directly inside it are opened
 * too, one level deep. A single SevenZipBudget is shared by these openings and is turned into a
 * note at the end. Without a tag or a resource, the matching part is left out and a neutral
 * product name is used.
 */
#include "families/other/updater_report.h"

#include <fmt/format.h>

#include "base/case_fold.h"
#include "base/number_text.h"
#include "base/utf8.h"
#include "families/other/seven_z_budget.h"
#include "families/other/store_tags.h"
#include "families/shared/seven_z_report.h"
#include "formats/pe/resource_path.h"
#include "formats/sevenz/archive.h"
#include "model/build.h"
#include "model/report_kit.h"
#include "model/report_words.h"

namespace tarnsight {

namespace {

// 64 MiB, the limit passed when one nested archive is extracted into memory.
constexpr uint64_t kInnerArchiveLimit = 67'108'864;

// Decodes a form-style value: "%41" becomes "A" and "+" becomes a space. A percent sign without
// two hex digits after it stays as it is, so "5%" and "%4" come out unchanged.
std::string percent_decode(std::string_view value) {
  std::string bytes;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // i + 2 < size lets an escape end exactly at the last character, as in "%41" with i = 0 and
    // size 3, and keeps both digit reads in range.
    if (c == '%' && i + 2 < value.size() && hex_digit(value[i + 1]) >= 0 &&
        hex_digit(value[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_digit(value[i + 1]) * 16 + hex_digit(value[i + 2])));
      i += 2;
    } else if (c == '+') {
      bytes.push_back(' ');
    } else {
      bytes.push_back(c);
    }
  }
  // The UTF-8 repair waits until the bytes are complete, because one character can span several
  // escapes: "%C3%A9" is a single letter, and neither byte is valid alone.
  return utf8_lossy(bytes);
}

std::string scope_of(const std::string& needsadmin) {
  if (needsadmin == "true") return "per-machine (needs administrator rights)";
  if (needsadmin == "false") return "per-user";
  if (needsadmin == "prefers") return "per-machine when allowed, otherwise per-user";
  // A value outside the three known ones is shown as written, not hidden or guessed at.
  return needsadmin;
}

// The "updater" tab of the updater archive in the resource, or none.
void updater_tab(const StubProbe& probe, const PeResource& resource, const std::string& path,
                 SevenZipBudget& budget, Report& report) {
  // Testing the offset against the file length also keeps the subtraction below from wrapping.
  if (!resource.file_offset || *resource.file_offset >= probe.source.len()) return;
  const uint64_t offset = *resource.file_offset;
  // Positions in the window count from the start of the resource, and its size is clamped to what
  // the file still holds.
  const SourceWindow window(probe.source, offset,
                            std::min<uint64_t>(resource.size, probe.source.len() - offset));
  auto outer = open_7z_within_budget(window, budget);
  if (!outer || !*outer) return;
  const SevenZipArchive& archive = **outer;
  Tab tab = tab_new(words::stub::kTabUpdater, "Updater payload");
  tab.blocks.push_back(
      seven_z_file_table("updater-outer", fmt::format("Resource {}", path), archive));
  for (size_t i = 0; i < archive.files.size(); ++i) {
    const SevenZipFile& entry = archive.files[i];
    // Members are chosen by the ending of their name, in any case, and not by content.
    if (!ascii_lower_copy(entry.name).ends_with(".7z")) continue;
    // Checked before extraction, so no unpacking is spent on an archive that could not be opened
    // afterwards. passed_over keeps count of such members for the budget note.
    if (budget.archives_left == 0) {
      ++budget.passed_over;
      continue;
    }
    auto bytes = extract_7z_file(window, archive, i, kInnerArchiveLimit);
    if (!bytes) continue;
    // A member too large for the remaining bytes is skipped, but the loop goes on and a smaller
    // one may still fit: with 5 MB left, a 6 MB member is passed over and a following 2 MB one is
    // accepted.
    if (bytes->size() > budget.header_bytes_left) {
      ++budget.passed_over;
      continue;
    }
    // The charge has to come before the move below, after which the size of bytes can no longer be
    // relied on.
    budget.header_bytes_left -= bytes->size();
    const MemorySource inner_source(std::move(*bytes));
    auto inner = open_7z_within_budget(inner_source, budget);
    if (!inner || !*inner) continue;
    tab.blocks.push_back(seven_z_file_table("updater-inner", entry.name, **inner));
    // The locator uses the member's index in the outer archive, not its name: the third member
    // gives "res:<path>|7z:2".
    add_7z_member_payloads(report, **inner, fmt::format("res:{}|7z:{}", path, i),
                           fmt::format("{} inside resource {}", entry.name, path));
  }
  // Reached even if no inner archive could be opened; the tab then shows just the outer listing.
  report_push_tab(report, std::move(tab));
}

}  // namespace

// Splits at "&" and then at the first "=", so "a=b=c" gives "a" and "b=c". Only values are
// decoded, and a piece without "=" gets an empty value. Order and duplicates are kept. Empty text
// still yields one pair of empty strings, and so does a trailing "&".
std::vector<std::pair<std::string, std::string>> omaha_tag_pairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t start = 0;
  for (;;) {
    const size_t amp = text.find('&', start);
    const std::string_view piece =
        text.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    const size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      pairs.emplace_back(std::string(piece), "");
    } else {
      pairs.emplace_back(std::string(piece.substr(0, eq)), percent_decode(piece.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return pairs;
}

Expected<void, std::string> report_google_updater(const StubProbe& probe,
                                                  const Evidence& identified, Report& report) {
  set_installer_kind(report, words::kind::kDownloadStub, "Download stub (Google updater / Omaha)",
                     std::string("Google's updater bootstrapper"), Certainty::Certain, identified);
  std::string name = "the product";
  const auto tag = find_omaha_tag(probe);
  // Starts as the identifying evidence and is replaced by the tag's own place when there is a tag.
  Evidence download_evidence = identified;
  if (tag) {
    // 14 is the 12-byte magic plus the 2-byte length that precede the text.
    Evidence omaha = evidence_at("Omaha tag (Gact2.0Omaha) in the certificate padding", tag->offset,
                                 14 + tag->text.size());
    omaha.raw = tag->text;
    const auto pairs = omaha_tag_pairs(tag->text);
    Table table = table_new("omaha-tag", "Omaha tag", {text_column("Key"), mono_column("Value")});
    std::optional<std::string> appname;
    std::optional<std::string> needsadmin;
    for (const auto& [key, value] : pairs) {
      table_push_row(table, {key, value});
      // Assignment in a loop means that the last of several equal keys wins, although the table
      // shows every one.
      if (key == "appname") appname = value;
      if (key == "needsadmin") needsadmin = value;
    }
    if (appname) {
      report_push_fact(report, certain_fact("Product to download", *appname, omaha));
      name = *appname;
    }
    // Scope is stated only when the tag gives it; no default is assumed.
    if (needsadmin)
      report_push_fact(report,
                       certain_fact("Install scope (needsadmin)", scope_of(*needsadmin), omaha));
    Tab tab = tab_new(words::stub::kTabOmaha, "Omaha tag");
    tab.blocks.push_back(std::move(table));
    report_push_tab(report, std::move(tab));
    report_push_note(
        report, note_with_evidence(
                    note_with_detail(
                        note_new(NoteLevel::Info, "The Omaha tag is not covered by the signature"),
                        "Google writes it into the certificate padding after signing, so its "
                        "content is not protected by the Authenticode signature."),
                    omaha));
    download_evidence = evidence_at("Omaha tag", tag->offset, tag->text.size());
  }
  report_push_change(
      report,
      change_with_evidence(change_new(ChangeCategory::Downloads, Certainty::Likely,
                                      fmt::format("Downloads {} through Google's updater", name)),
                           download_evidence));
  // Created outside the resource branch because the budget note at the end reads it in either
  // case.
  SevenZipBudget budget;
  if (const PeResource* resource = find_updater_resource(probe.resources)) {
    const std::string path = resource_path(*resource);
    report_push_change(
        report, change_with_evidence(
                    change_with_context(
                        change_new(ChangeCategory::RunsCode, Certainty::Likely,
                                   "Installs Google's updater, which keeps running to update "
                                   "the product"),
                        "Google documents scheduled tasks and services for background updates"),
                    evidence_at(fmt::format("resource {}", path), resource->file_offset.value_or(0),
                                resource->size)));
    updater_tab(probe, *resource, path, budget, report);
  }
  report_push_note(
      report,
      note_with_evidence(
          note_with_detail(note_new(NoteLevel::Warn, "Downloads the real installer"),
                           fmt::format("This file installs Google's updater, which then downloads "
                                       "{0}. What {0} adds can't be told from this file.",
                                       name)),
          identified));
  // Must follow updater_tab, which changes the budget's counters.
  add_seven_z_budget_note(report, budget);
  return {};
}

}  // namespace tarnsight
