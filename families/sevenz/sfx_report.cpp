/*
 * Reports a PE whose overlay holds a 7z archive. The overlay is read again, the configuration text
 * is split into pairs, and the archive's member names and the stub's version data pick one of four
 * kinds. That choice decides the kind, notes and first changes. The later steps are shared by the
 * four kinds: commands from the configuration, facts, the archive tab and member payloads. Changes
 * drawn from the stub's own strings are added for one kind only.
 */
#include "families/sevenz/sfx_report.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "base/case_fold.h"
#include "base/extracted_strings.h"
#include "base/text.h"
#include "families/sevenz/sfx.h"
#include "families/shared/seven_z_report.h"
#include "model/build.h"
#include "model/classify.h"
#include "model/report_words.h"

namespace tarnsight {

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The first pair with the key wins, whatever its ASCII case, so a repeated key further down has no
// effect here. The pointer refers into the given pairs and stays valid only while they live
// unchanged.
const std::string* lookup(const Pairs& pairs, std::string_view key) {
  for (const auto& [k, v] : pairs) {
    if (ascii_iequals(k, key)) return &v;
  }
  return nullptr;
}

std::string join(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (const std::string& t : texts) {
    // The separator depends on the output so far, so leading empty texts leave none behind, and an
    // empty list gives an empty string.
    if (!out.empty()) out += separator;
    out += t;
  }
  return out;
}

// Registry keys that 7-Zip's installer stub names in its code, as changes of
// the categories they fall in (each category and key once).
void registry_keys_in_stub(const StubProbe& probe, Report& report) {
  constexpr uint64_t kStubRead = 16'777'216;
  // The read stops where the PE image ends, which keeps the overlay's compressed bytes out of the
  // string search, and at 16 MiB for large images.
  const uint64_t length = std::min({probe.source.len(), probe.image.image_end, kStubRead});
  auto stub = probe.source.read_vec_at(0, length, kStubRead);
  if (!stub) return;
  // ASCII strings before UTF-16 ones at equal offsets.
  std::vector<ExtractedString> strings = ascii_strings(*stub, 8);
  auto wide = utf16_strings(*stub, 8);
  strings.insert(strings.end(), wide.begin(), wide.end());
  // Indexes are sorted rather than the strings themselves. The stable sort keeps the insertion
  // order on ties, which is why the ASCII strings have to go into the list first.
  std::vector<size_t> order(strings.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return strings[a].offset < strings[b].offset; });

  struct Prefix {
    std::string_view text;
    const char* root;
    bool keep;  // the key keeps the prefix
  };
  // The first matching prefix supplies the root. Prefixes that spell out a root are cut from the
  // key, while the others are part of the key and only imply a root. "HKCU\Software\X" becomes
  // HKCU with "Software\X"; "CLSID\X" becomes HKCR with the whole text.
  static constexpr Prefix kPrefixes[] = {
      {"hklm\\", "HKLM", false},          {"hkey_local_machine\\", "HKLM", false},
      {"hkcu\\", "HKCU", false},          {"hkey_current_user\\", "HKCU", false},
      {"software\\", "HKLM", true},       {"system\\currentcontrolset", "HKLM", true},
      {"clsid\\", "HKCR", true},          {"*\\shell", "HKCR", true},
      {"drive\\shell", "HKCR", true},     {"folder\\shell", "HKCR", true},
      {"directory\\shell", "HKCR", true},
  };
  std::set<std::pair<ChangeCategory, std::string>> seen;
  for (size_t index : order) {
    const ExtractedString& s = strings[index];
    // The lowered copy serves the match only. ASCII lowering keeps the length, so the prefix's
    // size also cuts the original text, whose case is kept for the report.
    const std::string lower = ascii_lower_copy(s.text);
    const Prefix* hit = nullptr;
    for (const Prefix& p : kPrefixes) {
      if (lower.starts_with(p.text)) {
        hit = &p;
        break;
      }
    }
    if (!hit) continue;
    const std::string key = hit->keep ? s.text : s.text.substr(hit->text.size());
    const auto classified = classify_registry_key(hit->root, key, std::nullopt);
    // The key is entered in the set only once it has a category. "HKLM\Software\X" and
    // "Software\X" both come to the key "Software\X", so if they fall in the same category the
    // second is dropped. The comparison heeds case.
    if (!classified || !seen.emplace(classified->first, key).second) continue;
    Change change = change_new(classified->first, Certainty::Likely,
                               fmt::format("Its code names {}", classified->second));
    // Shortening comes after the duplicate test, so two long keys that differ only past 200
    // characters both count.
    change.target = truncate_chars(key, 200);
    change = change_with_context(std::move(change),
                                 "registry key named in the installer's own code; root not stated");
    report_push_change(
        report, change_with_evidence(std::move(change),
                                     evidence_at(fmt::format("string in the installer stub: {}",
                                                             truncate_chars(s.text, 120)),
                                                 s.offset, s.text.size())));
  }
}

// A value as the SFX module reads it: \\ is one backslash, \" a quote, \t a
// tab and \n a line break (shown as a blank); any other backslash stays.
std::string config_value(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    // A zero stands in for the character after the last one, so a single backslash at the end of
    // the value is kept as it is.
    const char next = i + 1 < raw.size() ? raw[i + 1] : '\0';
    if (raw[i] != '\\' || (next != '\\' && next != '"' && next != 'n' && next != 't')) {
      out += raw[i];
      continue;
    }
    out += next == 'n' ? ' ' : next == 't' ? '\t' : next;
    // Both characters of the pair are used up. Without this step, the second backslash of \\n
    // would start a new escape and turn the n into a blank, where the value means a backslash
    // followed by n.
    ++i;
  }
  return out;
}

// The evidence is taken by value, so a caller can give one change its own raw text while the
// evidence it passed in stays as it was.
Evidence with_raw(Evidence evidence, std::string raw) {
  evidence.raw = std::move(raw);
  return evidence;
}

}  // namespace

// Lines are handled one by one, and those without "=" are skipped rather than failing the parse.
// Repeated keys stay in the list, so each of them later becomes a fact.
Pairs parse_sfx_config(std::string_view text) {
  Pairs pairs;
  size_t from = 0;
  while (from <= text.size()) {
    // A last line without a line break ends at the text's size. The next start is then one past
    // the size, which ends the loop: a text of 5 characters without a break sets it to 6.
    const size_t end = std::min(text.find('\n', from), text.size());
    const std::string_view line = trim_text(text.substr(from, end - from));
    from = end + 1;
    if (line.empty() || line.front() == ';') continue;
    // Only the first "=" splits the line, so A=B=C gives the key A and the value B=C.
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    pairs.emplace_back(std::string(trim_text(line.substr(0, equals))),
                       config_value(trim_quotes(trim_text(line.substr(equals + 1)))));
  }
  return pairs;
}

Expected<void, std::string> report_seven_zip_sfx(const StubProbe& probe,
                                                 const Evidence& identification, Report& report) {
  auto sfx = read_sfx_config(probe);
  // This return comes before the report is touched, so a failed call leaves it as it was.
  if (!sfx) return unexpected(std::string("7z archive not found"));
  // Without a configuration text the pairs are empty, so the lookups below find nothing and no
  // change or fact uses the configuration evidence, whose range would be 0 to 0.
  const Pairs pairs = sfx->config_text ? parse_sfx_config(*sfx->config_text) : Pairs{};
  const SevenZipArchive& archive = sfx->archive;
  const Evidence archive_evidence = evidence_at("7z archive in the PE overlay", sfx->archive_offset,
                                                std::min(archive.archive_end, sfx->archive_window));
  // The configuration evidence covers the block as it lies in the file, from
  // the start marker's first byte to the end marker's last.
  const Evidence config_evidence =
      evidence_at("7-Zip SFX config block in the overlay", sfx->config_offset,
                  sfx->config_end - sfx->config_offset);

  uint64_t files = 0, total = 0;
  for (const SevenZipFile& f : archive.files) {
    // Directories are left out of the number given in the "Extracts" changes. The total saturates
    // at UINT64_MAX because the sizes are the archive's own claims.
    if (!f.is_dir) ++files;
    total = f.size > UINT64_MAX - total ? UINT64_MAX : total + f.size;
  }
  // The tests exclude one another in this order: an archive with both member names counts as the
  // Visual Studio one, and the version value matters only when neither name is found. The plain
  // case is what remains.
  const bool visual_studio = archive_has_path_suffix(archive, "vs_setup_bootstrapper.exe");
  const bool mozilla = !visual_studio && archive_has_path_suffix(archive, "setup-stub.exe");
  // The stub may have no such version value, so it is tested before it is compared.
  const auto original = stub_version_value(probe, "OriginalFilename");
  const bool seven_zip_install =
      !visual_studio && !mozilla && original && ascii_iequals(*original, "7zipinstall.exe");
  const bool plain = !visual_studio && !mozilla && !seven_zip_install;

  if (visual_studio) {
    set_installer_kind(
        report, words::kind::kDownloadStub, "Download stub (Visual Studio bootstrapper)",
        "Visual Studio bootstrapper with a 7z payload", Certainty::Certain, identification);
    report_push_note(
        report,
        note_with_evidence(
            note_with_detail(note_new(NoteLevel::Warn, "Downloads the real installer"),
                             "This bootstrapper unpacks the Visual Studio Installer, which "
                             "downloads the selected workloads from Microsoft. What gets "
                             "installed is chosen at run time and can't be told from this file."),
            archive_evidence));
    // The download is stated as likely, unlike the kind, because it is inferred from a member's
    // name and not from a command seen in the file.
    report_push_change(
        report,
        change_with_evidence(
            change_new(ChangeCategory::Downloads, Certainty::Likely,
                       "Downloads the Visual Studio Installer and the chosen workloads from "
                       "Microsoft"),
            evidence_from("vs_bootstrapper_d15\\vs_setup_bootstrapper.exe in the 7z payload")));
  } else if (mozilla) {
    set_installer_kind(report, words::kind::kDownloadStub, "Download stub (Mozilla stub installer)",
                       "7-Zip SFX (7zSD) carrying setup-stub.exe", Certainty::Certain,
                       identification);
    report_push_note(
        report,
        note_with_evidence(
            note_with_detail(note_new(NoteLevel::Warn, "Downloads the real installer"),
                             "setup-stub.exe downloads the full installer from Mozilla when "
                             "run. What that installer does can't be told from this file."),
            archive_evidence));
    report_push_change(
        report,
        change_with_evidence(
            change_new(ChangeCategory::Downloads, Certainty::Likely,
                       "Downloads the full installer from Mozilla's servers (stub installer)"),
            evidence_from("setup-stub.exe in the 7z payload")));
  } else if (seven_zip_install) {
    set_installer_kind(report, words::kind::kCustomInstaller, "7-Zip installer (7zipInstall)",
                       "7-Zip's own installer stub with a 7z payload", Certainty::Certain,
                       identification);
    report_push_change(
        report,
        change_with_evidence(
            change_with_context(
                change_new(ChangeCategory::Files, Certainty::Likely,
                           fmt::format("Extracts {} files ({}) to the folder chosen in the dialog",
                                       files, format_size(total))),
                "the dialog defaults under Program Files"),
            archive_evidence));
    // The string scan runs for this kind only, since its wording attributes the keys to the
    // installer's own code.
    registry_keys_in_stub(probe, report);
  } else {
    // The configuration block changes only the wording of the kind here; the kind itself is the
    // same with and without it.
    if (sfx->config_text) {
      set_installer_kind(report, words::kind::kSevenZipSfx,
                         "7-Zip self-extracting installer (7zS/7zSD)",
                         "7-Zip SFX module with config", Certainty::Certain, identification);
    } else {
      set_installer_kind(report, words::kind::kSevenZipSfx, "Self-extracting 7z archive",
                         "EXE stub + 7z archive", Certainty::Certain, identification);
    }
    // An InstallPath in the configuration replaces the default context, so the path is shown as
    // the configuration gives it, with its escapes resolved.
    const std::string* install_path = lookup(pairs, "InstallPath");
    const std::string context = install_path ? fmt::format("to {}", *install_path)
                                             : std::string("to a temporary folder (SFX default)");
    report_push_change(
        report, change_with_evidence(
                    change_with_context(change_new(ChangeCategory::Files, Certainty::Likely,
                                                   fmt::format("Extracts {} files ({})", files,
                                                               format_size(total))),
                                        context),
                    archive_evidence));
  }

  // One set of parameters is looked up for both keys below, so it is added to the context of each
  // command that is found.
  const std::string* parameters = lookup(pairs, "ExecuteParameters");
  // Both keys are reported when both are present, RunProgram before ExecuteFile. This happens for
  // every kind, so a download stub with a configuration block also shows its commands.
  for (const char* key : {"RunProgram", "ExecuteFile"}) {
    const std::string* value = lookup(pairs, key);
    if (!value) continue;
    // The command stands in the configuration itself, hence the certain grade. What the command
    // goes on to do is worked out from its text and is graded as likely below.
    Change run = change_new(ChangeCategory::RunsCode, Certainty::Certain,
                            fmt::format("Runs {} after extracting", *value));
    run.target = *value;
    if (parameters)
      run = change_with_context(std::move(run), fmt::format("parameters: {}", *parameters));
    // The raw text is put together from the key and the parsed value, so escapes are already
    // resolved in it and the quotes are added here.
    report_push_change(
        report,
        change_with_evidence(std::move(run),
                             with_raw(config_evidence, fmt::format("{}=\"{}\"", key, *value))));
    for (const auto& [category, text] : classify_command(*value)) {
      report_push_change(
          report, change_with_evidence(
                      change_new(category, Certainty::Likely, fmt::format("{}: {}", *value, text)),
                      config_evidence));
    }
  }
  // The other kinds are left out because their own changes or notes already tell what the program
  // does.
  if (!sfx->config_text && plain) {
    report_push_note(
        report,
        note_with_detail(
            note_new(NoteLevel::Limit, "What runs after extraction can't be told"),
            "There is no 7-Zip SFX config block; the stub's own code decides what to start."));
  }
  report_push_fact(report,
                   fact_with_evidence(
                       "Archive",
                       fmt::format("7z v{}.{}, {} files, {} unpacked", archive.version_major,
                                   archive.version_minor, archive.files.size(), format_size(total)),
                       archive_evidence));
  report_push_fact(report, fact_with_evidence("Compression",
                                              join(distinct_folder_methods(archive.folders), ", "),
                                              archive_evidence));
  // Every pair becomes a fact, including those used above, so keys this code has no rule for still
  // show up.
  for (const auto& [key, value] : pairs) {
    report_push_fact(report,
                     fact_with_evidence(fmt::format("SFX {}", key), value, config_evidence));
  }
  Tab tab = tab_new("archive", "Archive");
  // The tab shows the text before it is parsed, so comment lines and escapes can be seen there.
  if (sfx->config_text)
    tab.blocks.push_back(
        BlockText{"7-Zip SFX config", std::string(trim_text(*sfx->config_text)), true});
  tab.blocks.push_back(seven_z_file_table("7z-files", "Files in the 7z archive", archive));
  report_push_tab(report, std::move(tab));
  // The base id holds the archive's place in the file, so a member id reads like
  // "range:1000:5000|7z:0" for an archive at 1000 with 5000 bytes up to the overlay's end.
  add_7z_member_payloads(report, archive,
                         fmt::format("range:{}:{}", sfx->archive_offset, sfx->archive_window),
                         "7z archive in the overlay");
  return {};
}

}  // namespace tarnsight
