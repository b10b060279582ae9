/*
 * Finds the zip in the installer's resource and turns it into report facts, changes, notes, tables
 * and payloads. read_squirrel_bundle drives it: the first .nupkg is streamed through walk_package,
 * the nuspec bytes kept on the way go to parse_nuspec, and the id and version found there shape
 * the install folder and the later payload search. The walk only moves forward, so each step must
 * consume its bytes exactly or the next header is misread. Damage inside the package shortens the
 * walk and becomes a note, while a missing bundle or a zip that can't be opened returns an error
 * before the report is touched.
 */
#include "families/squirrel/bundle.h"

#include <fmt/format.h>

#include <array>

#include "base/byte_cursor.h"
#include "base/case_fold.h"
#include "base/text.h"
#include "base/utf8.h"
#include "codecs/deflate.h"
#include "families/squirrel/bundle_zip.h"
#include "formats/xml/xml_pull.h"
#include "formats/zip/zip.h"
#include "formats/zip/zip_reader.h"
#include "model/build.h"
#include "model/classify.h"
#include "model/report_kit.h"
#include "model/report_words.h"

namespace tarnsight {

namespace {

// Limit passed to read_zip_entry for RELEASES. If that read fails, the report goes on without
// release facts.
constexpr uint64_t kReleasesLimit = 65536;
constexpr size_t kChunk = 65536;

// A zip entry's decompressed bytes as a byte stream.
class EntryStream final : public ByteStream {
 public:
  // Keeps only a reference, so the reader must outlive this stream.
  explicit EntryStream(ZipEntryReader& reader) : reader_(reader) {}
  IoResult<size_t> read(std::span<uint8_t> out) override {
    auto got = reader_.read(out);
    // Reader errors are mapped to invalid_data, so the walk handles them like any other failed
    // read.
    if (!got) return unexpected(IoError::invalid_data(got.error()));
    return *got;
  }

 private:
  ZipEntryReader& reader_;
};

// Reads and drops what is left of `stream` in chunks; the count read, or the
// first read error.
IoResult<uint64_t> drain(ByteStream& stream) {
  std::array<uint8_t, 4096> buffer{};
  uint64_t total = 0;
  for (;;) {
    auto got = stream.read(buffer);
    if (!got) return unexpected(got.error());
    // A read of zero bytes is the end of the stream, not an error. Callers that need a full length
    // must compare the count themselves.
    if (*got == 0) return total;
    total += *got;
  }
}

// Fills as much of `out` as the stream gives; short only at its end.
IoResult<size_t> read_full(ByteStream& stream, std::span<uint8_t> out) {
  size_t filled = 0;
  // One read may give less than asked: for a 4-byte `out`, 1 byte and then 3 take two rounds.
  while (filled < out.size()) {
    auto got = stream.read(out.subspan(filled));
    if (!got) return unexpected(got.error());
    if (*got == 0) break;
    filled += *got;
  }
  return filled;
}

// The first 256 KiB a nuspec entry's compressed bytes give; the rest of its
// compressed bytes are consumed. An error only for a failed read of the package.
IoResult<Bytes> nuspec_content(ByteStream& package, uint64_t compressed, uint16_t method) {
  // Caps reads at this entry's compressed bytes, so the inflater's read-ahead can't swallow the
  // next local header.
  LimitedStream entry(package, compressed);
  Bytes content;
  // Method 0 is stored and 8 is deflate. For other methods the content stays empty, but the entry
  // is still drained below.
  if (method == 0) {
    // Sized for the most that can come, then cut to what was read, so a short entry leaves no zero
    // padding.
    content.resize(std::min<uint64_t>(compressed, kNuspecKept));
    auto got = read_full(entry, content);
    if (!got) return unexpected(got.error());
    content.resize(*got);
  } else if (method == 8) {
    InflateStream inflate(entry, DeflateWrap::Raw);
    std::array<uint8_t, kChunk> chunk{};
    while (content.size() < kNuspecKept) {
      // Keeps the total from passing the cap: with 200,000 bytes held, 62,144 are asked for
      // instead of a whole 65,536-byte chunk.
      const size_t want = std::min<size_t>(chunk.size(), kNuspecKept - content.size());
      auto got = inflate.read(std::span(chunk).first(want));
      if (!got || *got == 0) break;  // a decoding error keeps what was decoded
      content.insert(content.end(), chunk.begin(), chunk.begin() + static_cast<long>(*got));
    }
  }
  // Inflating may stop at the cap or on bad data with input left over. Draining puts `package` at
  // the next header, and reports a read failure that the loop above only broke on.
  auto rest = drain(entry);
  if (!rest) return unexpected(rest.error());
  return content;
}

// Cuts at the first dash: "MyApp-1.2.0-full.nupkg" gives "MyApp". Without a dash the name is
// returned whole, extension included. Used only when no nuspec id was read.
std::string package_id_from_name(std::string_view package) {
  const size_t dash = package.find('-');
  return std::string(dash == std::string_view::npos ? package : package.substr(0, dash));
}

// The extension is matched in any case. The result also decides handling: "exe" makes a payload
// inspectable and "nupkg" gives it a size note.
std::string bundle_payload_kind(std::string_view name) {
  const std::string lower = ascii_lower_copy(name);
  if (lower.size() >= 6 && lower.ends_with(".nupkg")) return "nupkg";
  if (lower.ends_with(".exe")) return "exe";
  if (lower.ends_with(".ico")) return "ico";
  if (lower.ends_with(".gif")) return "gif";
  return "file";
}

Change change_of(ChangeCategory category, Certainty certainty, std::string summary,
                 std::optional<std::string> target, const Evidence& evidence) {
  Change change = change_new(category, certainty, summary);
  change.target = std::move(target);
  return change_with_evidence(std::move(change), evidence);
}

}  // namespace

// Each round takes one entry in stream order: the 30-byte header, name, extra field, then data.
// `stopped` is set only for an early end; entries gathered before it are kept.
PackageWalk walk_package(ByteStream& package) {
  PackageWalk walk;
  for (;;) {
    std::array<uint8_t, 30> header{};
    if (walk.entries.size() >= kPackageEntriesWalked) {
      // Stop only when another entry follows.
      std::array<uint8_t, 4> next{};
      // Taking these 4 bytes off the stream does no harm, as the walk returns either way. Fewer
      // than 4 bytes or another signature means the list is complete, and `stopped` stays empty.
      auto got = read_full(package, next);
      if (got && *got == 4 && next == std::array<uint8_t, 4>{0x50, 0x4B, 0x03, 0x04})
        walk.stopped = fmt::format("stopped after {} entries", kPackageEntriesWalked);
      return walk;
    }
    // Even a stream that ends exactly between entries counts as cut short, because a whole zip has
    // its central directory after the last entry.
    if (auto got = read_exact(package, header); !got) {
      walk.stopped = fmt::format("stream ended: {}", got.error().text());
      return walk;
    }
    // The value is "PK\3\4" read as little-endian. Another signature, normally the central
    // directory's, is the regular end of the walk and gives no reason.
    if (le_u32_at(header, 0) != 0x04034B50) return walk;
    const uint16_t flags = le_u16_at(header, 6);
    AppFileEntry entry;
    entry.method = le_u16_at(header, 8);
    entry.compressed_size = le_u32_at(header, 18);
    entry.size = le_u32_at(header, 22);
    // The length is a 16-bit field, so a damaged header can ask for 65,535 bytes at most.
    std::string raw_name(le_u16_at(header, 26), '\0');
    if (!read_exact(package,
                    std::span(reinterpret_cast<uint8_t*>(raw_name.data()), raw_name.size()))) {
      walk.stopped = "stream ended in a file name";
      return walk;
    }
    // Unused, but it has to be passed because the entry's data starts right after it.
    if (!skip(package, le_u16_at(header, 28))) {
      walk.stopped = "stream ended in an extra field";
      return walk;
    }
    entry.name = utf8_lossy(raw_name);
    // Flag bit 3 says the sizes follow the data. With a compressed size of zero there is no
    // telling where the next header starts, so the walk ends and this entry isn't listed. A
    // nonzero size is used as given.
    if ((flags & 0x8) && entry.compressed_size == 0) {
      walk.stopped =
          fmt::format("'{}' uses a data descriptor; sizes unknown, walk stopped", entry.name);
      return walk;
    }
    const std::string lower = ascii_lower_copy(entry.name);
    if (lower.size() >= 7 && lower.ends_with(".nuspec")) {
      auto content = nuspec_content(package, entry.compressed_size, entry.method);
      // Unlike a cut-off ordinary entry, a nuspec whose read fails is not added to the list.
      if (!content) {
        walk.stopped = fmt::format("stream ended in '{}'", entry.name);
        return walk;
      }
      entry.content = std::move(*content);
      walk.entries.push_back(std::move(entry));
      continue;
    }
    LimitedStream body(package, entry.compressed_size);
    auto skipped = drain(body);
    // A truncated stream can end without an error, so the count is compared too: 500 bytes drained
    // of 800 declared is not whole.
    const bool whole = skipped && *skipped == entry.compressed_size;
    // Added before the check on `whole`, since the name and size were read in full even if the
    // data was cut short.
    walk.entries.push_back(std::move(entry));
    if (!whole) {
      walk.stopped = "stream ended inside an entry";
      return walk;
    }
  }
}

// Splits each line at white space into SHA-1, file name and size, all kept as text. Lines with
// fewer than three fields are dropped, and fields after the third are ignored.
std::vector<ReleaseEntry> parse_releases(std::string_view text) {
  // Owns the bytes that `rest` and the line views point into, so it must live until parsing ends.
  std::string decoded = utf8_lossy(text);
  std::string_view rest(decoded);
  while (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  std::vector<ReleaseEntry> out;
  for (std::string_view line : text_lines(rest)) {
    std::vector<std::string> fields;
    std::string field;
    size_t i = 0;
    while (i < line.size()) {
      const size_t start = i;
      // Moves `i` past one whole code point, so the append below copies multi-byte characters
      // intact.
      const char32_t c = utf8_next(line, i);
      if (is_unicode_white_space(c)) {
        // Skipping empty fields makes a run of spaces or tabs act as one separator.
        if (!field.empty()) fields.push_back(std::move(field));
        field.clear();
      } else {
        field.append(line.substr(start, i - start));
      }
    }
    // The last field has no white space after it to close it.
    if (!field.empty()) fields.push_back(std::move(field));
    if (fields.size() >= 3) out.push_back({fields[0], fields[1], fields[2]});
  }
  return out;
}

// Text is assigned by the name of the element opened last, at any depth, so a later non-empty
// value replaces an earlier one. Content cut at the cap ends in Eof or Error, and the fields read
// until then are returned.
NuspecInfo parse_nuspec(std::span<const uint8_t> content) {
  const std::string text =
      utf8_lossy(std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
  XmlPullReader reader(text);
  NuspecInfo info;
  std::string current;
  for (;;) {
    const XmlEvent event = reader.next();
    if (event.kind == XmlEventKind::Eof || event.kind == XmlEventKind::Error) break;
    if (event.kind == XmlEventKind::Start) {
      // Drops a namespace prefix, so "ns:id" is matched as "id".
      const size_t colon = event.name.rfind(':');
      current =
          std::string(colon == std::string_view::npos ? event.name : event.name.substr(colon + 1));
    } else if (event.kind == XmlEventKind::End) {
      // Without this, text after a closing tag would be credited to the element just closed.
      current.clear();
    } else if (event.kind == XmlEventKind::Text) {
      const auto unescaped = xml_unescape(event.text);
      // Text that can't be unescaped is skipped, and the field keeps what it had. Blank text is
      // skipped as well, so a field that is set is never empty.
      if (!unescaped) continue;
      const std::string value(trim_text(*unescaped));
      if (value.empty()) continue;
      if (current == "id")
        info.id = value;
      else if (current == "title")
        info.title = value;
      else if (current == "version")
        info.version = value;
      else if (current == "authors")
        info.authors = value;
      else if (current == "description")
        info.description = value;
    }
  }
  return info;
}

bool is_net45_exe(std::string_view name) {
  static constexpr std::string_view kPrefix = "lib/net45/";
  if (!ascii_lower_copy(name).ends_with(".exe") || !name.starts_with(kPrefix)) return false;
  // Past the prefix, "App.exe" has no slash and passes, while "sub/App.exe" is refused.
  return name.substr(kPrefix.size()).find('/') == std::string_view::npos;
}

Evidence nuspec_evidence(const std::optional<std::string>& nuspec,
                         const std::optional<std::string>& package) {
  return evidence_from_owned(
      fmt::format("{} inside {}", nuspec.value_or(""), package.value_or("")));
}

Expected<void, std::string> read_squirrel_bundle(const StubProbe& probe, const Evidence& identified,
                                                 Report& report) {
  const auto bundle = find_squirrel_zip_resource(probe);
  if (!bundle) return unexpected(std::string("Squirrel bundle not found"));
  const uint64_t file_size = probe.source.len();
  // The declared size may run past the end of the file: offset 1,000 and size 500 in a 1,200-byte
  // file give a window of 200. An offset at or past the end gives 0, which also keeps the unsigned
  // subtraction from wrapping.
  const uint64_t window_length =
      bundle->offset >= file_size ? 0 : std::min(bundle->size, file_size - bundle->offset);
  const SourceWindow window(probe.source, bundle->offset, window_length);
  // First step of the payload ids below; each nested container adds a "|zip:" step.
  const std::string resource_step = fmt::format("res:{}", bundle->resource_path);

  std::optional<std::string> package;
  // The first .nupkg in listing order is the one examined; others still appear in the table and
  // payloads.
  for (const ZipEntryInfo& entry : bundle->entries) {
    if (ascii_lower_copy(entry.name).ends_with(".nupkg")) {
      package = entry.name;
      break;
    }
  }
  std::vector<ReleaseEntry> releases;
  if (find_zip_entry(bundle->entries, "RELEASES")) {
    const ZipEntryInfo* entry = find_zip_entry(bundle->entries, "RELEASES");
    auto bytes = read_zip_entry(window, entry->name, kReleasesLimit);
    if (bytes) {
      std::string text =
          utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
      releases = parse_releases(text);
    }
  }
  PackageWalk walk;
  if (package) {
    auto archive = open_zip_archive(window);
    if (!archive) return unexpected(fmt::format("zip: {}", archive.error()));
    auto reader = open_zip_entry_by_name(*archive, *package);
    // If the package can't be opened, the walk stays empty: the id then comes from the file name
    // and no app file table is made.
    if (reader) {
      EntryStream stream(*reader);
      walk = walk_package(stream);
    }
  }
  NuspecInfo nuspec;
  std::optional<std::string> nuspec_name;
  // With several nuspecs the last one replaces the earlier values as a whole, without merging. The
  // name is updated with it, so the evidence cites the right file.
  for (const AppFileEntry& entry : walk.entries) {
    if (!entry.content) continue;
    nuspec = parse_nuspec(*entry.content);
    nuspec_name = entry.name;
  }
  const std::optional<std::string> package_id =
      nuspec.id
          ? nuspec.id
          : (package ? std::optional<std::string>(package_id_from_name(*package)) : std::nullopt);
  // Placeholders keep the paths below readable when a value is missing. With id "App" and version
  // "1.2.0" the files target is "%LocalAppData%\App\app-1.2.0".
  const std::string id_text = package_id.value_or("<package id>");
  const std::string version_text = nuspec.version.value_or("<version>");
  const std::string folder = fmt::format("%LocalAppData%\\{}", id_text);

  set_installer_kind(report, words::kind::kSquirrel, "Squirrel.Windows installer",
                     std::string("Squirrel.Windows Setup.exe"), Certainty::Certain, identified);
  // May be built from an absent name, but is used only for values a nuspec supplied, and then the
  // name is set.
  const Evidence manifest = nuspec_evidence(nuspec_name, package);
  // The product is the package's title, else its id: Squirrel writes the
  // package's description into the version resource's ProductName.
  if (nuspec.title || nuspec.id) {
    report_push_fact(report, certain_fact(words::kFactProduct,
                                          nuspec.title ? *nuspec.title : *nuspec.id, manifest));
  } else if (package_id) {
    // This id was cut from the file name, so the evidence cites that name and not the manifest.
    report_push_fact(
        report, certain_fact(words::kFactProduct, *package_id,
                             evidence_from_owned(fmt::format("name of {} in the Squirrel bundle",
                                                             package.value_or("")))));
  }
  // Pointers avoid copying the optional fields. Fields the nuspec lacks add no fact.
  for (const auto& [label, value] : {std::pair<std::string_view, const std::optional<std::string>*>{
                                         words::squirrel::kFactPackageId, &nuspec.id},
                                     {words::kFactPackageVersion, &nuspec.version},
                                     {words::kFactTitle, &nuspec.title},
                                     {"Description", &nuspec.description},
                                     {words::squirrel::kFactAuthors, &nuspec.authors}}) {
    if (*value) report_push_fact(report, certain_fact(label, **value, manifest));
  }
  for (const ReleaseEntry& release : releases) {
    Evidence evidence = evidence_from("RELEASES file in the Squirrel bundle");
    // Rebuilt from the parsed fields with single spaces, so it may differ from the line in the
    // file.
    evidence.raw = fmt::format("{} {} {}", release.sha1, release.file_name, release.size);
    report_push_fact(report, certain_fact("Release entry",
                                          fmt::format("{} ({} bytes, SHA-1 {})", release.file_name,
                                                      release.size, release.sha1),
                                          std::move(evidence)));
  }
  // This change and the next three are Likely, not Certain: they follow from how Squirrel works
  // and are not read from the bundle.
  report_push_change(
      report,
      change_with_context(change_of(ChangeCategory::Files, Certainty::Likely,
                                    fmt::format("Installs per-user into {}", folder),
                                    fmt::format("{}\\app-{}", folder, version_text), identified),
                          "per-user, no administrator rights (Squirrel convention)"));
  report_push_change(
      report,
      change_of(
          ChangeCategory::UninstallEntry, Certainty::Likely,
          fmt::format("Adds an Add/Remove Programs entry '{}' (written by Update.exe)", id_text),
          fmt::format("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{}", id_text),
          identified));
  report_push_change(
      report,
      change_of(ChangeCategory::Shortcut, Certainty::Likely,
                "Creates Start menu and desktop shortcuts (Squirrel's default; the app decides)",
                fmt::format("{}\\..., {}\\...", start_menu_programs_folder(false),
                            "%UserProfile%\\Desktop"),
                identified));
  report_push_change(report,
                     change_of(ChangeCategory::RunsCode, Certainty::Likely,
                               "Runs Update.exe, then the app itself with --squirrel-install",
                               fmt::format("{}\\Update.exe", folder), identified));
  // No target is given because nothing in the bundle settles whether such an entry is made.
  report_push_change(
      report, change_of(ChangeCategory::StartsAtSignIn, Certainty::CantTell,
                        "Startup entry: decided by the app at run time, not by this installer",
                        std::nullopt, identified));

  report_push_note(
      report,
      note_with_detail(note_new(NoteLevel::Limit,
                                "What the app does on first launch can't be told from this file"),
                       "Squirrel apps register startup entries, URL protocols and updaters "
                       "themselves when they first run. Watch the first launch to see them."));
  if (walk.stopped) {
    report_push_note(
        report,
        note_with_detail(note_new(NoteLevel::Limit, "App file list is incomplete"), *walk.stopped));
  }

  Tab tab = tab_new("squirrel", "Squirrel");
  Table contents = table_new("squirrel-bundle", "Bundle contents (zip in resource)",
                             {path_column("Name"), number_column("Size"),
                              number_column("Compressed"), text_column("Method")});
  // The offsets must exist before the loop adds to them through the optional.
  contents.row_offsets.emplace();
  for (const ZipEntryInfo& entry : bundle->entries) {
    table_push_row_capped(contents, {entry.name, std::to_string(entry.size),
                                     std::to_string(entry.compressed), entry.method});
    // Once `total_rows` is set, rows are no longer kept, so offsets stop too and the two lists
    // stay in step. Entry offsets count from the resource data; adding the bundle's offset makes
    // them file offsets.
    if (!contents.total_rows) contents.row_offsets->push_back(entry.data_offset + bundle->offset);
  }
  tab.blocks.push_back(std::move(contents));
  if (!walk.entries.empty()) {
    Table app = table_new("squirrel-app-files",
                          fmt::format("App files in {}", package.value_or("the nupkg")),
                          {path_column("Path in package"), number_column("Size")});
    for (const AppFileEntry& entry : walk.entries) {
      if (entry.name.ends_with('/')) continue;
      // Needs no row cap of its own, as the walk holds at most 20,000 entries.
      table_push_row(app, {entry.name, std::to_string(entry.size)});
    }
    app.note = fmt::format("lib/net45/ is installed to {}\\app-<version>\\", folder);
    tab.blocks.push_back(std::move(app));
  }
  report_push_tab(report, std::move(tab));

  PayloadTally tally;
  for (const ZipEntryInfo& entry : bundle->entries) {
    // With no room left the entry is only counted, so the note after the loop can still tell how
    // many there were.
    if (!payload_room(report)) {
      ++tally.offered;
      continue;
    }
    Payload payload;
    payload.id = fmt::format("{}|zip:{}", resource_step, entry.name);
    payload.name = entry.name;
    payload.kind = bundle_payload_kind(entry.name);
    payload.size = entry.size;
    // Only a stored entry's bytes lie in the file as they are, so only it can be given a direct
    // file offset.
    if (entry.stored) payload.offset = entry.data_offset + bundle->offset;
    payload.location = fmt::format("Squirrel bundle (resource {})", bundle->resource_path);
    payload.inspectable = payload.kind == "exe";
    if (payload.kind == "nupkg")
      payload.note = fmt::format("NuGet package, {}", format_size(entry.size));
    offer_payload(report, tally, std::move(payload));
  }
  push_payload_cap_note(report, tally, "files in the Squirrel bundle");

  if (package && nuspec.id) {
    const AppFileEntry* main = nullptr;
    // First choice is the EXE named after the package id, in any case: "MyApp" looks for
    // "lib/net45/myapp.exe".
    const std::string wanted = ascii_lower_copy(fmt::format("lib/net45/{}.exe", *nuspec.id));
    for (const AppFileEntry& entry : walk.entries) {
      if (ascii_lower_copy(entry.name) == wanted) {
        main = &entry;
        break;
      }
    }
    if (!main) {
      for (const AppFileEntry& entry : walk.entries) {
        // Falls back to the largest by uncompressed size. On a tie the later entry wins: of sizes
        // 300, 500 and 500 the third is taken.
        if (is_net45_exe(entry.name) && (!main || entry.size >= main->size)) main = &entry;
      }
    }
    if (main) {
      Payload payload;
      // Spells out the nesting from resource to bundle entry to package entry.
      payload.id = fmt::format("{}|zip:{}|zip:{}", resource_step, *package, main->name);
      const size_t slash = main->name.rfind('/');
      payload.name = slash == std::string::npos ? main->name : main->name.substr(slash + 1);
      payload.kind = "exe";
      payload.size = main->size;
      payload.location = fmt::format("{} inside the Squirrel bundle", *package);
      payload.inspectable = true;
      payload.note =
          "the app's main executable (largest EXE in lib/net45 when not named after the package)";
      // Added directly, without asking for room or touching the tally, so the main executable is
      // listed even when the bundle's files used up the payload limit.
      report.payloads.push_back(std::move(payload));
    }
  }
  return {};
}

}  // namespace tarnsight
