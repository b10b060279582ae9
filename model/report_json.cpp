// Member tables of every record, and the entry points of the JSON forms.
#include "model/report_json.h"

#include "model/extracted.h"
#include "model/json_bind.h"
#include "model/scan_row.h"

namespace tarnsight::json_bind {

// Opens the specialization Record<R> up to the parenthesis of std::make_tuple, so the lines that
// follow are tuple elements: separated by commas, with none after the last. A field without a line
// has no JSON form; Report::deploy_reading stays in memory that way. LENGTH is plain text, so the
// compiler does not notice when its count and the tuple differ: adding a line means raising the
// number by hand.
#define RECORD(R, NAME, LENGTH)                        \
  template <>                                          \
  struct Record<R> {                                   \
    static constexpr std::string_view name = NAME;     \
    static constexpr std::string_view length = LENGTH; \
    static constexpr auto members = std::make_tuple(
// Closes the make_tuple call and the struct, semicolon included, so a table ends without one of
// its own.
#define END_RECORD \
  );               \
  }                \
  ;

// clang-format off
RECORD(Evidence, "struct Evidence", "struct Evidence with 6 elements")
    req("source", &Evidence::source),
    opt("offset", &Evidence::offset),
    opt("length", &Evidence::length),
    opt("raw", &Evidence::raw),
    opt("table", &Evidence::table),
    opt("row", &Evidence::row)
END_RECORD

RECORD(Fact, "struct Fact", "struct Fact with 4 elements")
    req("label", &Fact::label),
    req("value", &Fact::value),
    req("certainty", &Fact::certainty),
    req("evidence", &Fact::evidence)
END_RECORD

RECORD(Note, "struct Note", "struct Note with 4 elements")
    req("level", &Note::level),
    req("title", &Note::title),
    opt("detail", &Note::detail),
    req("evidence", &Note::evidence)
END_RECORD

RECORD(Change, "struct Change", "struct Change with 7 elements")
    req("category", &Change::category),
    req("certainty", &Change::certainty),
    req("summary", &Change::summary),
    opt("target", &Change::target),
    opt("condition", &Change::condition),
    opt("context", &Change::context),
    req("evidence", &Change::evidence)
END_RECORD

RECORD(Column, "struct Column", "struct Column with 2 elements")
    req("name", &Column::name),
    req("kind", &Column::kind)
END_RECORD

RECORD(Table, "struct Table", "struct Table with 7 elements")
    req("id", &Table::id),
    req("title", &Table::title),
    req("columns", &Table::columns),
    req("rows", &Table::rows),
    opt("rowOffsets", &Table::row_offsets),
    opt("note", &Table::note),
    opt("totalRows", &Table::total_rows)
END_RECORD

RECORD(BlockFacts, "struct variant Block::Facts", "struct variant Block::Facts with 2 elements")
    req("title", &BlockFacts::title),
    req("facts", &BlockFacts::facts)
END_RECORD

RECORD(BlockText, "struct variant Block::Text", "struct variant Block::Text with 3 elements")
    req("title", &BlockText::title),
    req("body", &BlockText::body),
    defaulted("mono", &BlockText::mono, true)
END_RECORD

RECORD(Tab, "struct Tab", "struct Tab with 4 elements")
    req("id", &Tab::id),
    req("title", &Tab::title),
    req("blocks", &Tab::blocks),
    opt("count", &Tab::count, true)
END_RECORD

RECORD(Region, "struct Region", "struct Region with 7 elements")
    req("start", &Region::start),
    req("length", &Region::length),
    req("kind", &Region::kind),
    req("category", &Region::category),
    req("label", &Region::label),
    opt("value", &Region::value),
    list_if_any("children", &Region::children, true)
END_RECORD

RECORD(Payload, "struct Payload", "struct Payload with 9 elements")
    req("id", &Payload::id),
    req("name", &Payload::name),
    req("kind", &Payload::kind),
    opt("size", &Payload::size),
    opt("offset", &Payload::offset),
    req("location", &Payload::location),
    req("inspectable", &Payload::inspectable),
    opt("note", &Payload::note),
    opt("declaredHash", &Payload::declared_hash, true)
END_RECORD

RECORD(InstallCommand, "struct InstallCommand", "struct InstallCommand with 4 elements")
    req("label", &InstallCommand::label),
    opt("command", &InstallCommand::command),
    req("certainty", &InstallCommand::certainty),
    req("basis", &InstallCommand::basis)
END_RECORD

RECORD(Requirement, "struct Requirement", "struct Requirement with 7 elements")
    req("label", &Requirement::label),
    req("value", &Requirement::value),
    req("certainty", &Requirement::certainty),
    opt("met", &Requirement::met),
    list_if_any("architectures", &Requirement::architectures, true),
    opt("minWindows", &Requirement::min_windows, true),
    list_if_any("evidence", &Requirement::evidence, true)
END_RECORD

RECORD(DetectionRule, "struct DetectionRule", "struct DetectionRule with 14 elements")
    req("kind", &DetectionRule::kind),
    req("title", &DetectionRule::title),
    req("certainty", &DetectionRule::certainty),
    req("basis", &DetectionRule::basis),
    opt("productCode", &DetectionRule::product_code),
    opt("productVersion", &DetectionRule::product_version),
    opt("keyPath", &DetectionRule::key_path),
    opt("valueName", &DetectionRule::value_name),
    defaulted("check32BitOn64System", &DetectionRule::check_32bit_on_64_system, true),
    opt("operationType", &DetectionRule::operation_type),
    opt("operator", &DetectionRule::operator_),
    opt("comparisonValue", &DetectionRule::comparison_value),
    opt("script", &DetectionRule::script),
    list_if_any("evidence", &DetectionRule::evidence, true)
END_RECORD

RECORD(UpdaterPart, "struct UpdaterPart", "struct UpdaterPart with 5 elements")
    req("kind", &UpdaterPart::kind),
    req("what", &UpdaterPart::what),
    req("certainty", &UpdaterPart::certainty),
    opt("onByDefault", &UpdaterPart::on_by_default),
    list_if_any("evidence", &UpdaterPart::evidence, true)
END_RECORD

RECORD(UpdaterSwitch, "struct UpdaterSwitch", "struct UpdaterSwitch with 5 elements")
    req("setting", &UpdaterSwitch::setting),
    req("turns", &UpdaterSwitch::turns),
    req("effect", &UpdaterSwitch::effect),
    req("certainty", &UpdaterSwitch::certainty),
    req("basis", &UpdaterSwitch::basis)
END_RECORD

RECORD(Updater, "struct Updater", "struct Updater with 6 elements")
    req("verdict", &Updater::verdict),
    req("certainty", &Updater::certainty),
    req("summary", &Updater::summary),
    req("parts", &Updater::parts),
    list_if_any("switches", &Updater::switches, true),
    opt("note", &Updater::note)
END_RECORD

RECORD(DeployChoice, "struct DeployChoice", "struct DeployChoice with 4 elements")
    req("value", &DeployChoice::value),
    req("label", &DeployChoice::label),
    req("certainty", &DeployChoice::certainty),
    req("basis", &DeployChoice::basis)
END_RECORD

RECORD(ReturnCode, "struct ReturnCode", "struct ReturnCode with 3 elements")
    req("code", &ReturnCode::code),
    req("kind", &ReturnCode::kind),
    req("meaning", &ReturnCode::meaning)
END_RECORD

RECORD(ReturnCodes, "struct ReturnCodes", "struct ReturnCodes with 3 elements")
    req("codes", &ReturnCodes::codes),
    req("certainty", &ReturnCodes::certainty),
    req("basis", &ReturnCodes::basis)
END_RECORD

RECORD(Deploy, "struct Deploy", "struct Deploy with 8 elements")
    opt("runAs", &Deploy::run_as),
    opt("restart", &Deploy::restart),
    opt("returnCodes", &Deploy::return_codes),
    opt("minimumWindows", &Deploy::minimum_windows, true),
    list_if_any("requirements", &Deploy::requirements, true),
    list_if_any("detection", &Deploy::detection, true),
    opt("detectionNote", &Deploy::detection_note),
    opt("updater", &Deploy::updater, true)
END_RECORD

RECORD(FileFacts, "struct FileFacts", "struct FileFacts with 3 elements")
    req("name", &FileFacts::name),
    opt("path", &FileFacts::path),
    req("size", &FileFacts::size)
END_RECORD

RECORD(InstallerKind, "struct InstallerKind", "struct InstallerKind with 5 elements")
    req("id", &InstallerKind::id),
    req("label", &InstallerKind::label),
    opt("builtWith", &InstallerKind::built_with),
    req("certainty", &InstallerKind::certainty),
    req("evidence", &InstallerKind::evidence)
END_RECORD

RECORD(SignatureInfo, "struct SignatureInfo", "struct SignatureInfo with 7 elements")
    req("status", &SignatureInfo::status),
    req("statusText", &SignatureInfo::status_text),
    opt("signer", &SignatureInfo::signer),
    opt("issuer", &SignatureInfo::issuer),
    opt("timestamp", &SignatureInfo::timestamp),
    req("revocationChecked", &SignatureInfo::revocation_checked),
    req("evidence", &SignatureInfo::evidence)
END_RECORD

RECORD(Report, "struct Report", "struct Report with 13 elements")
    req("schema", &Report::schema),
    req("file", &Report::file),
    req("kind", &Report::kind),
    list_if_any("transforms", &Report::transforms, true),
    req("facts", &Report::facts),
    opt("signature", &Report::signature),
    req("changes", &Report::changes),
    req("notes", &Report::notes),
    req("tabs", &Report::tabs),
    req("payloads", &Report::payloads),
    defaulted("regions", &Report::regions, true),
    list_if_any("commands", &Report::commands, true),
    opt("deploy", &Report::deploy)
END_RECORD

RECORD(NotableCount, "struct NotableCount", "struct NotableCount with 2 elements")
    req("category", &NotableCount::category),
    req("count", &NotableCount::count)
END_RECORD

RECORD(SkippedFiles, "struct SkippedFiles", "struct SkippedFiles with 3 elements")
    req("reason", &SkippedFiles::reason),
    req("count", &SkippedFiles::count),
    req("examples", &SkippedFiles::examples)
END_RECORD

RECORD(Extracted, "struct Extracted", "struct Extracted with 6 elements")
    req("folder", &Extracted::folder),
    req("listed", &Extracted::listed),
    req("written", &Extracted::written),
    req("bytes", &Extracted::bytes),
    req("renamed", &Extracted::renamed),
    req("skipped", &Extracted::skipped)
END_RECORD

RECORD(ScanRow, "struct ScanRow", "struct ScanRow with 25 elements")
    req("path", &ScanRow::path),
    req("name", &ScanRow::name),
    req("size", &ScanRow::size),
    req("kind", &ScanRow::kind),
    req("kindLabel", &ScanRow::kind_label),
    opt("product", &ScanRow::product),
    opt("version", &ScanRow::version),
    opt("publisher", &ScanRow::publisher),
    opt("signature", &ScanRow::signature),
    opt("signer", &ScanRow::signer),
    opt("runAs", &ScanRow::run_as),
    opt("installCommand", &ScanRow::install_command),
    req("vbscript", &ScanRow::vbscript),
    req("vbscriptScheduled", &ScanRow::vbscript_scheduled),
    req("embeddedMsis", &ScanRow::embedded_msis),
    req("embeddedUnread", &ScanRow::embedded_unread),
    opt("embeddedUnreadWhy", &ScanRow::embedded_unread_why),
    req("embeddedWithVbscript", &ScanRow::embedded_with_vbscript),
    req("embeddedVbscript", &ScanRow::embedded_vbscript),
    req("embeddedVbscriptScheduled", &ScanRow::embedded_vbscript_scheduled),
    req("notable", &ScanRow::notable),
    req("changes", &ScanRow::changes),
    req("warnings", &ScanRow::warnings),
    opt("error", &ScanRow::error),
    req("millis", &ScanRow::millis)
END_RECORD

RECORD(ChangeDiff, "struct ChangeDiff", "struct ChangeDiff with 4 elements")
    req("kind", &ChangeDiff::kind),
    req("category", &ChangeDiff::category),
    opt("old", &ChangeDiff::old_change),
    opt("new", &ChangeDiff::new_change)
END_RECORD

RECORD(PayloadDiff, "struct PayloadDiff", "struct PayloadDiff with 3 elements")
    req("kind", &PayloadDiff::kind),
    opt("old", &PayloadDiff::old_payload),
    opt("new", &PayloadDiff::new_payload)
END_RECORD

RECORD(FactDiff, "struct FactDiff", "struct FactDiff with 3 elements")
    req("label", &FactDiff::label),
    opt("old", &FactDiff::old_value),
    opt("new", &FactDiff::new_value)
END_RECORD

RECORD(ComparisonSide, "struct ComparisonSide", "struct ComparisonSide with 4 elements")
    req("file", &ComparisonSide::file),
    req("kind", &ComparisonSide::kind),
    opt("version", &ComparisonSide::version),
    list_if_any("transforms", &ComparisonSide::transforms, false)
END_RECORD

RECORD(Verdict, "struct Verdict", "struct Verdict with 8 elements")
    req("id", &Verdict::id),
    req("level", &Verdict::level),
    req("title", &Verdict::title),
    req("action", &Verdict::action),
    req("certainty", &Verdict::certainty),
    opt("old", &Verdict::old_value),
    opt("new", &Verdict::new_value),
    opt("category", &Verdict::category)
END_RECORD

RECORD(Comparison, "struct Comparison", "struct Comparison with 7 elements")
    req("old", &Comparison::old_side),
    req("new", &Comparison::new_side),
    req("verdicts", &Comparison::verdicts),
    req("changes", &Comparison::changes),
    req("facts", &Comparison::facts),
    req("payloads", &Comparison::payloads),
    req("unchanged", &Comparison::unchanged)
END_RECORD

RECORD(ScanSummary, "struct ScanSummary", "struct ScanSummary with 11 elements")
    req("root", &ScanSummary::root),
    req("files", &ScanSummary::files),
    req("scanned", &ScanSummary::scanned),
    req("vbscriptPackages", &ScanSummary::vbscript_packages),
    req("vbscriptActions", &ScanSummary::vbscript_actions),
    req("embeddedMsis", &ScanSummary::embedded_msis),
    req("embeddedUnread", &ScanSummary::embedded_unread),
    req("embeddedUnreadFiles", &ScanSummary::embedded_unread_files),
    req("errors", &ScanSummary::errors),
    req("cancelled", &ScanSummary::cancelled),
    req("millis", &ScanSummary::millis)
END_RECORD

RECORD(PayloadReport, "struct PayloadReport", "struct PayloadReport with 2 elements")
    req("report", &PayloadReport::report),
    req("path", &PayloadReport::path)
END_RECORD

RECORD(OptionEffect, "struct OptionEffect", "struct OptionEffect with 9 elements")
    req("values", &OptionEffect::values),
    req("summary", &OptionEffect::summary),
    req("certainty", &OptionEffect::certainty),
    defaulted("turnsOff", &OptionEffect::turns_off, false),
    defaulted("turnsOn", &OptionEffect::turns_on, false),
    defaulted("changes", &OptionEffect::changes, false),
    opt("blocksInstall", &OptionEffect::blocks_install),
    list_if_any("componentsOff", &OptionEffect::components_off, false),
    list_if_any("componentsOn", &OptionEffect::components_on, false)
END_RECORD

RECORD(PropertyOption, "struct PropertyOption", "struct PropertyOption with 8 elements")
    req("name", &PropertyOption::name),
    opt("default", &PropertyOption::default_value),
    req("secure", &PropertyOption::secure),
    opt("setBy", &PropertyOption::set_by),
    defaulted("usedIn", &PropertyOption::used_in, false),
    req("truthOnly", &PropertyOption::truth_only),
    defaulted("effects", &PropertyOption::effects, false),
    opt("group", &PropertyOption::group)
END_RECORD

RECORD(UnreadProperty, "struct UnreadProperty", "struct UnreadProperty with 3 elements")
    req("name", &UnreadProperty::name),
    opt("default", &UnreadProperty::default_value),
    req("secure", &UnreadProperty::secure)
END_RECORD

RECORD(OptionsMap, "struct OptionsMap", "struct OptionsMap with 7 elements")
    req("kind", &OptionsMap::kind),
    defaulted("properties", &OptionsMap::properties, false),
    defaulted("unread", &OptionsMap::unread, false),
    defaulted("notTried", &OptionsMap::not_tried, false),
    plain_count("runs", &OptionsMap::runs),
    plain_count("millis", &OptionsMap::millis),
    opt("note", &OptionsMap::note)
END_RECORD
// clang-format on

#undef RECORD
#undef END_RECORD

    constexpr std::array<std::string_view, 3> kBlockTags = {"table", "facts", "text"};

// A block: one object whose "type" names the variant, beside the variant's
// own members; or an array whose first element is the tag.
template <>
struct IO<Block> {
  // Here "type" comes first and the members follow, unlike in value and dump, where keys are
  // sorted. scan accepts no key after the tag and so returns false for this order; read takes it.
  static void text(std::string& out, const Block& b) {
    JsonObjectWriter w(out);
    w.open();
    // b.index() is the position of the held type in Block's variant list, so kBlockTags must keep
    // the order Table, BlockFacts, BlockText: a BlockText has index 2 and gets "text". The
    // switches in scan and read rely on the same numbers.
    json_field_str(w, "type", kBlockTags[b.index()]);
    // members_text adds to the object already open, beside "type", where text would write a whole
    // value of its own. decay_t strips the const reference so that IO is chosen by the record
    // type.
    std::visit([&](const auto& v) { IO<std::decay_t<decltype(v)>>::members_text(w, v); }, b.base());
    w.close();
  }
  static json value(const Block& b) {
    json obj = json::object();
    auto& map = obj.get_ref<json::object_t&>();
    std::visit([&](const auto& v) { IO<std::decay_t<decltype(v)>>::members_value(map, v); },
               b.base());
    // Setting the tag last does not decide where it prints: nlohmann::json sorts object keys.
    map["type"] = std::string(kBlockTags[b.index()]);
    return obj;
  }
  // The variant's members with "type" in its place among them.
  static void dump(JsonDump& d, const Block& b) {
    d.piece();
    d.text.push_back('{');
    // Shared by both members_dump calls and the tag between them: it is true until something has
    // been written and so decides whether a comma is due.
    bool first = true;
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          // A record with its own "type" member would put that key into the object twice, so such
          // a variant fails to compile.
          static_assert(!has_key<V>("type"));
          // The number of members whose keys come before "type", which splits them into [0, at)
          // and [at, count). All seven keys of Table, "totalRows" included, sort before "type", so
          // at is 7 and the second range is empty. A new member with a later key, such as "width",
          // would fall into the second range, but scan, which needs "type" last, would then return
          // false.
          constexpr size_t at = keys_before<V>("type");
          IO<V>::template members_dump<0, at>(d, v, first);
          if (!first) d.text.push_back(',');
          first = false;
          d.text.append("\"type\":");
          json_write_string(d.text, kBlockTags[b.index()]);
          IO<V>::template members_dump<at, member_count<V>()>(d, v, first);
        },
        b.base());
    d.text.push_back('}');
  }
  static JsonReadStatus read_tag(const json& tag, size_t& index) {
    // Must come before get_ref, which throws when the value holds no string; a number or null as
    // the tag becomes an ordinary error instead.
    if (!tag.is_string()) return unexpected(json_invalid_type(tag, "variant identifier"));
    auto r = block_tag_from_str(tag.get_ref<const std::string&>());
    if (!r) return unexpected(std::move(r).error());
    index = *r;
    return {};
  }
  template <class V>
  static JsonReadStatus read_variant(const BlockContent& c, Block& out) {
    // Reads into a fresh V and moves it to out after success, so a failed read leaves out as it
    // was. An object is read by key and still contains "type"; an array is read by position, from
    // the element after the tag.
    V v{};
    auto st = c.object ? IO<V>::read_object(*c.object, v) : IO<V>::read_array(c.elements, v);
    if (st) out = std::move(v);
    return st;
  }
  // The value form prints "type" after every member of every variant, so
  // the members are read into all three until the tag says which one it is;
  // "title", which all three have, is kept aside.
  static bool scan(JsonScan& s, Block& out) {
    // The array form that read accepts is not handled here. A false from scan carries no message,
    // whereas read says what was wrong.
    if (!s.open('{')) return false;
    Table table;
    BlockFacts facts;
    BlockText text;
    IO<Table>::Seen table_seen{};
    IO<BlockFacts>::Seen facts_seen{};
    IO<BlockText>::Seen text_seen{};
    // Engaged once the key was met, so a present but empty title can be told from a missing one.
    std::optional<std::string> title;
    std::optional<size_t> tag;
    std::string_view previous;
    for (;;) {
      std::string_view key;
      const JsonScan::Step step = s.next_key(previous, key);
      if (step == JsonScan::Step::end) break;
      // The end is tested first, so a tag followed by the closing brace passes, while a further
      // key after the tag does not. Keys in the order "body", "title", "type" are read; with
      // "type" in front the scan stops at the next key.
      if (step == JsonScan::Step::give_up || tag) return false;
      previous = key;
      if (key == "type") {
        std::string_view name;
        if (!s.plain_string(name)) return false;
        auto index = block_tag_from_str(name);
        if (!index) return false;
        tag = *index;
        continue;
      }
      if (key == "title") {
        if (!s.string(title.emplace())) return false;
        continue;
      }
      // scan_member answers 0 when the key is not the record's, a negative number when reading
      // failed and a positive one when the value was read. The variants share no key except
      // "title", taken above, so "rows" stops at Table and "body" falls through to BlockText. A
      // key added to two variants would reach the first alone and would have to be kept aside like
      // "title".
      int read = IO<Table>::scan_member(s, key, table, table_seen);
      if (read == 0) read = IO<BlockFacts>::scan_member(s, key, facts, facts_seen);
      if (read == 0) read = IO<BlockText>::scan_member(s, key, text, text_seen);
      // A key that none of the three knows is skipped with its value; a failed read or a value
      // that cannot be skipped ends the scan.
      if (read < 0 || (read == 0 && !s.skip_value())) return false;
    }
    if (!tag) return false;
    // The title did not go through scan_member, so the Seen records do not show it. Naming it here
    // lets has_required count it as present; without it, the block is turned down, as all three
    // variants require a title.
    const std::string_view also = title ? "title" : "";
    // Finishes the tagged candidate: checks its required members, gives it the title and moves it
    // to out, which is untouched until then. Members read into the other two are dropped, so a
    // "body" in a block tagged "table" is ignored.
    const auto pick = [&](auto& variant, const auto& seen) {
      using V = std::decay_t<decltype(variant)>;
      if (!IO<V>::has_required(seen, also)) return false;
      if (title) variant.title = std::move(*title);
      out = std::move(variant);
      return true;
    };
    // The index came from block_tag_from_str and is 0, 1 or 2, so default stands for BlockText. A
    // fourth variant needs its own case here and in read, and an entry in kBlockTags.
    switch (*tag) {
      case 0:
        return pick(table, table_seen);
      case 1:
        return pick(facts, facts_seen);
      default:
        return pick(text, text_seen);
    }
  }

  static JsonReadStatus read(const json& v, Block& out) {
    BlockContent content;
    size_t index = 0;
    if (v.is_object()) {
      // Found by key, so the tag may stand anywhere in the object, unlike in scan.
      const auto it = v.find("type");
      if (it == v.end()) return unexpected(json_missing_field("type"));
      if (auto st = read_tag(*it, index); !st) return st;
      content.object = &v;
    } else if (v.is_array()) {
      const auto& a = v.get_ref<const json::array_t&>();
      // Tested before a[0], which an empty array does not have; the error is the same as for an
      // object without "type".
      if (a.empty()) return unexpected(json_missing_field("type"));
      if (auto st = read_tag(a[0], index); !st) return st;
      // Drops the tag so that element 0 is the variant's first member. For ["text", "Notes",
      // "Hello", true] the span holds three elements, which line up with title, body and mono; for
      // ["text"] it is empty. The span is a view into v, not a copy.
      content.elements = std::span<const json>(a).subspan(1);
    } else {
      return unexpected(json_invalid_type(v, "internally tagged enum Block"));
    }
    switch (index) {
      case 0:
        return read_variant<Table>(content, out);
      case 1:
        return read_variant<BlockFacts>(content, out);
      default:
        return read_variant<BlockText>(content, out);
    }
  }
};

// Makes the same choice between object and array as read_variant, but returns the record or its
// error text. The tag is not looked at, so the caller must have matched the content to R.
template <class R>
Expected<R, std::string> from_content(const BlockContent& c) {
  R r{};
  auto st = c.object ? IO<R>::read_object(*c.object, r) : IO<R>::read_array(c.elements, r);
  if (!st) return unexpected(std::move(st).error());
  return r;
}

// Writes one key and its value into the object that w has open, in the same IO form the type has
// inside a whole record. The value goes straight to w.out, so its key must be written just before
// it.
template <class T>
void field(JsonObjectWriter& w, std::string_view key, const T& v) {
  w.key(key);
  IO<T>::text(w.out, v);
}

template <class T>
void value_field(json& obj, std::string_view key, const T& v) {
  // A null, array or other non-object is replaced by an empty object and what it held is lost, so
  // a null row becomes an object with this one key. An existing object keeps its other keys, and a
  // value already under this key is overwritten.
  if (!obj.is_object()) obj = json::object();
  obj.get_ref<json::object_t&>()[std::string(key)] = IO<T>::value(v);
}

}  // namespace tarnsight::json_bind

namespace tarnsight {

using json_bind::field;
using json_bind::IO;
using json_bind::read_record;
using json_bind::record_text;
using json_bind::scan_record;
using json_bind::value_field;

// A report has three written forms: text from record_text, a json tree from IO::value, and output
// through a JsonDump. They all follow the Report table above, so a new field is added there and
// not here.
std::string report_to_json(const Report& r) { return record_text(r); }
nlohmann::json report_to_value(const Report& r) { return IO<Report>::value(r); }
void report_dump(JsonDump& d, const Report& r) { IO<Report>::dump(d, r); }
Expected<Report, std::string> report_from_value_ref(const nlohmann::json& v) {
  return read_record<Report>(v);
}
// Reads from a scanner instead of a json tree. A failure is an empty optional without a reason;
// report_from_value_ref gives the error text.
std::optional<Report> report_scan(JsonScan& s) { return scan_record<Report>(s); }
Expected<Report, std::string> report_from_value(nlohmann::json&& v) {
  // Takes the tree over, so it is freed when this function returns, after a failed read too, and
  // the caller's value is left null. The Report owns its strings and keeps nothing that points
  // into the tree. The other readers that take an rvalue work the same way.
  const nlohmann::json owned = std::move(v);
  return report_from_value_ref(owned);
}

// A table written on its own has no "type" key; that one is added by IO<Block> when the table is
// part of a tab.
std::string table_to_json(const Table& t) { return record_text(t); }
nlohmann::json table_to_value(const Table& t) { return IO<Table>::value(t); }
Expected<Table, std::string> table_from_value_ref(const nlohmann::json& v) {
  return read_record<Table>(v);
}
std::optional<Table> table_scan(JsonScan& s) { return scan_record<Table>(s); }
Expected<Table, std::string> table_from_value(nlohmann::json&& v) {
  const nlohmann::json owned = std::move(v);
  return table_from_value_ref(owned);
}

// The key is spelled here and in the ScanRow table, so a rename has to be made in both. The same
// holds for "notable" below, and for "skipped" in the Extracted table.
void value_map_field_signature_status(nlohmann::json& row, SignatureStatus s) {
  value_field(row, "signature", s);
}
void value_map_field_notable(nlohmann::json& row, const std::vector<NotableCount>& notable) {
  value_field(row, "notable", notable);
}
void value_map_field_skipped(nlohmann::json& answer, const std::vector<SkippedFiles>& skipped) {
  value_field(answer, "skipped", skipped);
}
// Reads one element of the "notable" list, so a caller that has the array loops over it.
Expected<NotableCount, std::string> notable_count_from_value(const nlohmann::json& v) {
  return read_record<NotableCount>(v);
}
Expected<SkippedFiles, std::string> skipped_files_from_value(const nlohmann::json& v) {
  return read_record<SkippedFiles>(v);
}

nlohmann::json extracted_to_value(const Extracted& e) { return IO<Extracted>::value(e); }
std::string write_extracted_json(const Extracted& e) { return record_text(e); }
Expected<Extracted, std::string> extracted_from_value(nlohmann::json&& v) {
  const nlohmann::json owned = std::move(v);
  // Reads from the local owned, not from v, which has been moved from by now.
  return read_record<Extracted>(owned);
}

nlohmann::json scan_row_to_value(const ScanRow& row) { return IO<ScanRow>::value(row); }
void scan_row_dump(JsonDump& d, const ScanRow& row) { IO<ScanRow>::dump(d, row); }
std::string scan_row_to_json(const ScanRow& row) { return record_text(row); }
std::string scan_summary_to_json(const ScanSummary& summary) { return record_text(summary); }
std::string comparison_to_json(const Comparison& comparison) { return record_text(comparison); }
Expected<ScanRow, std::string> scan_row_from_value(const nlohmann::json& v) {
  return read_record<ScanRow>(v);
}

// This and the next three write a single member for a caller that builds the object by hand, so w
// must have an object open. The keys repeat those in the BlockFacts and Table tables and must
// change together with them.
void json_field_facts(JsonObjectWriter& w, const std::vector<Fact>& facts) {
  field(w, "facts", facts);
}
void json_field_columns(JsonObjectWriter& w, const std::vector<Column>& columns) {
  field(w, "columns", columns);
}
void json_field_rows(JsonObjectWriter& w, const std::vector<std::vector<std::string>>& rows) {
  field(w, "rows", rows);
}
// Takes the bare vector, while Table::row_offsets is optional: a caller without offsets leaves the
// call out. Entries belong to rows by position, so a row without an offset still needs its empty
// entry.
void json_field_row_offsets(JsonObjectWriter& w,
                            const std::vector<std::optional<uint64_t>>& offsets) {
  field(w, "rowOffsets", offsets);
}
// The counterparts for a json tree. They go through value_field, so obj becomes an object if it
// was not one.
void value_map_field_facts(nlohmann::json& obj, const std::vector<Fact>& facts) {
  value_field(obj, "facts", facts);
}
void value_map_field_columns(nlohmann::json& obj, const std::vector<Column>& columns) {
  value_field(obj, "columns", columns);
}
void value_map_field_rows(nlohmann::json& obj, const std::vector<std::vector<std::string>>& rows) {
  value_field(obj, "rows", rows);
}
void value_map_field_row_offsets(nlohmann::json& obj,
                                 const std::vector<std::optional<uint64_t>>& offsets) {
  value_field(obj, "rowOffsets", offsets);
}

// A vector has no RECORD table; read_record takes it as it is. The outcome is the whole list or
// one error text, so the tabs before a bad one are not returned.
Expected<std::vector<Tab>, std::string> tabs_from_value_ref(const nlohmann::json& v) {
  return read_record<std::vector<Tab>>(v);
}
Expected<std::vector<Tab>, std::string> tabs_from_value(nlohmann::json&& v) {
  const nlohmann::json owned = std::move(v);
  return tabs_from_value_ref(owned);
}
Expected<Tab, std::string> tab_from_value_ref(const nlohmann::json& v) {
  return read_record<Tab>(v);
}
Expected<std::vector<Block>, std::string> blocks_from_value_ref(const nlohmann::json& v) {
  return read_record<std::vector<Block>>(v);
}
Expected<std::vector<Block>, std::string> blocks_from_value(nlohmann::json&& v) {
  const nlohmann::json owned = std::move(v);
  return blocks_from_value_ref(owned);
}

// The position found serves as the variant index in read_tag and scan: "facts" fails at 0, matches
// at 1 and returns 1, which read turns into a BlockFacts. The comparison is exact, so "Facts" is
// unknown.
Expected<size_t, std::string> block_tag_from_str(std::string_view tag) {
  for (size_t i = 0; i < json_bind::kBlockTags.size(); ++i) {
    if (json_bind::kBlockTags[i] == tag) return i;
  }
  return unexpected(json_unknown_variant(tag, json_bind::kBlockTags));
}
// For content whose tag the caller has settled. In the array form the elements must start after
// the tag, at the record's first member, since they are read by position. The two functions below
// follow the same rule.
Expected<Table, std::string> table_from_content(const BlockContent& c) {
  return json_bind::from_content<Table>(c);
}
Expected<Block::Facts, std::string> facts_block_from_content(const BlockContent& c) {
  return json_bind::from_content<BlockFacts>(c);
}
Expected<Block::Text, std::string> text_block_from_content(const BlockContent& c) {
  return json_bind::from_content<BlockText>(c);
}
// The index in EnumNames becomes the enumerator, so the names must stand in the order of
// ColumnKind, whose values run from 0 without gaps. An unknown name is an error and does not fall
// back to Text.
Expected<ColumnKind, std::string> column_kind_from_str(std::string_view name) {
  const auto& names = EnumNames<ColumnKind>::names;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<ColumnKind>(i);
  }
  return unexpected(json_unknown_variant(name, names));
}

// Reads a bare array of requirements, without the Deploy object around it, and leaves the tree
// with the caller.
Expected<std::vector<Requirement>, std::string> requirement_list_from_value_ref(
    const nlohmann::json& v) {
  return read_record<std::vector<Requirement>>(v);
}
Expected<std::vector<Requirement>, std::string> requirement_list_from_value(nlohmann::json&& v) {
  const nlohmann::json owned = std::move(v);
  return requirement_list_from_value_ref(owned);
}
Expected<std::vector<DetectionRule>, std::string> detection_rule_list_from_value_ref(
    const nlohmann::json& v) {
  return read_record<std::vector<DetectionRule>>(v);
}
Expected<std::vector<DetectionRule>, std::string> detection_rule_list_from_value(
    nlohmann::json&& v) {
  const nlohmann::json owned = std::move(v);
  return detection_rule_list_from_value_ref(owned);
}

// The key is a parameter because a comparison has two sides of this type, "old" and "new".
void json_field_comparison_side(JsonObjectWriter& w, std::string_view key,
                                const ComparisonSide& side) {
  field(w, key, side);
}
void json_field_change_diffs(JsonObjectWriter& w, const std::vector<ChangeDiff>& diffs) {
  field(w, "changes", diffs);
}
// Uses the key "facts" as json_field_facts does, but with FactDiff elements. Calling both on one
// open object would write the key twice.
void json_field_fact_diffs(JsonObjectWriter& w, const std::vector<FactDiff>& diffs) {
  field(w, "facts", diffs);
}
void json_field_payload_diffs(JsonObjectWriter& w, const std::vector<PayloadDiff>& diffs) {
  field(w, "payloads", diffs);
}
// Takes a Change and not an optional, so a caller whose side is absent leaves the call out. The
// ChangeDiff table names these keys "old" and "new"; the key given here is written as it is.
void value_map_field_opt_change(nlohmann::json& obj, std::string_view key, const Change& c) {
  value_field(obj, key, c);
}
// Both sides are optional in the ChangeDiff table, since an added change has no "old" and a
// removed one has no "new".
Expected<ChangeDiff, std::string> change_diff_from_value(const nlohmann::json& v) {
  return read_record<ChangeDiff>(v);
}

// The report is nested whole under "report", beside "path", so a change to the Report table shows
// up here as well.
std::string payload_report_to_json(const PayloadReport& p) { return record_text(p); }
nlohmann::json payload_report_to_value(const PayloadReport& p) {
  return IO<PayloadReport>::value(p);
}
void payload_report_dump(JsonDump& d, const PayloadReport& p) { IO<PayloadReport>::dump(d, p); }
Expected<PayloadReport, std::string> payload_report_from_value_ref(const nlohmann::json& v) {
  return read_record<PayloadReport>(v);
}
std::optional<PayloadReport> payload_report_scan(JsonScan& s) {
  return scan_record<PayloadReport>(s);
}

// The changes inside an option's effects use the Change and ChangeDiff tables, so editing those
// alters this answer too.
std::string options_map_to_json(const OptionsMap& map) { return record_text(map); }
nlohmann::json options_map_to_value(const OptionsMap& map) { return IO<OptionsMap>::value(map); }
Expected<OptionsMap, std::string> options_map_from_value_ref(const nlohmann::json& v) {
  return read_record<OptionsMap>(v);
}

}  // namespace tarnsight
