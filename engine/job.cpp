/*
 * Turns a `Job` into one compact JSON object and back. `decode_job` walks the text member by
 * member, sets aside all but "op", and hands the tag's number with the collected members to
 * `build_job`. There a list of specs per variant drives `match_members`, whose closures write
 * straight into a local struct that becomes the job once each member fits. `serialize_job` goes
 * the other way by visiting the variant. `kTags`, the alternatives of `Job` and the case numbers
 * in `build_job` must keep one shared order.
 */
#include "engine/job.h"

#include <fmt/format.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "model/json_read.h"
#include "model/json_text.h"

namespace tarnsight {

namespace {

using json = nlohmann::json;

// The position is the link between text and type: `job_tag` indexes this table with the variant's
// index, and `decode_job` passes the matching position to `build_job` as its case number.
// "scan_file" stands at 3, so `ScanFile` must be alternative 3 and `case 3`.
constexpr std::string_view kTags[] = {"inspect", "payload",         "options_map", "scan_file",
                                      "table",   "transform_edits", "extract_to",  "extract_all"};

// ---------------------------------------------------------------------------
// Writing

void put_string(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    // Plain char may be signed. A UTF-8 byte such as 0xC3 would then be negative, pass the `<
    // 0x20` test below and be escaped as a control character.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// Starts with a comma, so it is valid only after a first member is in the object; `serialize_job`
// writes "op" first for that reason.
void put_member(std::string& out, std::string_view key, std::string_view value) {
  out += ',';
  put_string(out, key);
  out += ':';
  put_string(out, value);
}

// An empty list is written as `[]`, not left out, which keeps lists that are required on reading
// present.
void put_list(std::string& out, std::string_view key, const std::vector<std::string>& values) {
  out += ',';
  put_string(out, key);
  out += ":[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    put_string(out, values[i]);
  }
  out += ']';
}

// ---------------------------------------------------------------------------
// Reading

// A member fault: the phrase, or nothing when the value fits.
using Fault = std::optional<std::string>;

// Turns the sense round: a status is true on success, a Fault is true on failure. That allows the
// `if (Fault f = ...) return f;` chains below.
Fault fault_of(const JsonReadStatus& status) {
  if (status) return std::nullopt;
  return status.error();
}

Fault take_text(const json& v, std::string& to) { return fault_of(json_read_str(v, to)); }

Fault take_list(const json& v, std::vector<std::string>& to) {
  if (!v.is_array()) return json_invalid_type(v, "a sequence");
  // Elements gather in a local list, so `to` keeps its old contents when a later element isn't a
  // string.
  std::vector<std::string> list;
  for (const json& e : v) {
    std::string s;
    if (Fault f = take_text(e, s)) return f;
    list.push_back(std::move(s));
  }
  to = std::move(list);
  return std::nullopt;
}

Fault take_bool(const json& v, bool& to) { return fault_of(json_read_bool(v, to)); }

Fault take_opt_text(const json& v, std::optional<std::string>& to) {
  // An explicit null is accepted and clears the value. Since the member is also optional in its
  // spec, null and absence both end as nullopt.
  if (v.is_null()) {
    to.reset();
    return std::nullopt;
  }
  std::string s;
  if (Fault f = take_text(v, s)) return f;
  to = std::move(s);
  return std::nullopt;
}

Fault take_u64(const json& v, uint64_t& to) { return fault_of(json_read_u64(v, to)); }

// One expected member of a variant. `take` refers to a field of the struct being filled, so a spec
// must not outlive that struct.
struct MemberSpec {
  std::string_view name;
  bool required;
  std::function<Fault(const json&)> take;
};

// A member held back until the variant is known, because "op" may come after the others. It
// carries no text position, which is why its faults are reported at the object's end.
struct RawMember {
  std::string key;
  json value;
};

// Matches the members in text order against the variant's specs, then tests
// presence in declaration order.
Fault match_members(const std::vector<RawMember>& members, const std::vector<MemberSpec>& specs) {
  std::vector<bool> seen(specs.size(), false);
  for (const RawMember& m : members) {
    // A key that no spec names runs through this loop unmatched and is ignored, even when it
    // occurs twice.
    for (size_t i = 0; i < specs.size(); ++i) {
      if (specs[i].name != m.key) continue;
      // Tested before `take`, so a repeated member is refused without its second value replacing
      // the first.
      if (seen[i]) return fmt::format("duplicate field `{}`", m.key);
      seen[i] = true;
      if (Fault f = specs[i].take(m.value)) return f;
      break;
    }
  }
  // Comes after the values are read: a member of the wrong type is reported ahead of another one
  // that is absent.
  for (size_t i = 0; i < specs.size(); ++i) {
    if (specs[i].required && !seen[i]) return fmt::format("missing field `{}`", specs[i].name);
  }
  return std::nullopt;
}

// For text that isn't a file name: U+0000 is let through here, unlike in `path_text`.
MemberSpec text(std::string_view name, std::string& to) {
  return {name, true, [&to](const json& v) { return take_text(v, to); }};
}

// A file name can't hold U+0000; cutting the text there would name another file.
Fault refuse_nul(const std::string& path) {
  if (path.find('\0') == std::string::npos) return std::nullopt;
  return std::string("invalid value: a path containing U+0000, expected a file path");
}

// The text is already in `to` when the U+0000 test fails. That has no effect on the result, as
// `build_job` drops its half-filled struct on a fault.
MemberSpec path_text(std::string_view name, std::string& to) {
  return {name, true, [&to](const json& v) {
            if (Fault f = take_text(v, to)) return f;
            return refuse_nul(to);
          }};
}
// Treats each element as a file path. With `required` false, an absent member leaves the list
// empty.
MemberSpec list(std::string_view name, bool required, std::vector<std::string>& to) {
  return {name, required, [&to](const json& v) {
            if (Fault f = take_list(v, to)) return f;
            for (const std::string& path : to) {
              if (Fault f = refuse_nul(path)) return f;
            }
            // The lambda's return type is deduced, so this has to be a Fault like the returns
            // above; a bare std::nullopt would not compile.
            return Fault{};
          }};
}

// Each case fills a local struct and moves it to `out` only when all members fit, so `out` is
// untouched on a fault. The order of the specs decides which of several missing members is named.
Fault build_job(size_t tag, const std::vector<RawMember>& members, Job& out) {
  switch (tag) {
    case 0: {
      job::Inspect j;
      if (Fault f = match_members(
              members, {path_text("path", j.path), list("transforms", true, j.transforms)}))
        return f;
      out = std::move(j);
      return std::nullopt;
    }
    case 1: {
      job::Payload j;
      if (Fault f = match_members(
              members, {path_text("path", j.path),
                        text("payload_id", j.payload_id),
                        text("payload_name", j.payload_name),
                        {"display_name", false,
                         [&j](const json& v) { return take_opt_text(v, j.display_name); }},
                        path_text("work_dir", j.work_dir)}))
        return f;
      out = std::move(j);
      return std::nullopt;
    }
    case 2: {
      job::OptionsMap j;
      if (Fault f = match_members(
              members, {path_text("path", j.path), list("transforms", false, j.transforms)}))
        return f;
      out = std::move(j);
      return std::nullopt;
    }
    case 3: {
      // `check_signature` is required here, so the struct's default of true never stands in for an
      // absent member.
      job::ScanFile j;
      if (Fault f = match_members(
              members, {path_text("path", j.path), {"check_signature", true, [&j](const json& v) {
                                                      return take_bool(v, j.check_signature);
                                                    }}}))
        return f;
      out = std::move(j);
      return std::nullopt;
    }
    case 4: {
      job::Table j;
      if (Fault f = match_members(
              members, {path_text("path", j.path),
                        text("table", j.table),
                        {"max_rows", true, [&j](const json& v) { return take_u64(v, j.max_rows); }},
                        list("transforms", false, j.transforms)}))
        return f;
      out = std::move(j);
      return std::nullopt;
    }
    case 5: {
      job::TransformEdits j;
      if (Fault f = match_members(members, {path_text("msi", j.msi), path_text("mst", j.mst)}))
        return f;
      out = std::move(j);
      return std::nullopt;
    }
    case 6: {
      job::ExtractTo j;
      if (Fault f =
              match_members(members, {path_text("path", j.path), text("payload_id", j.payload_id),
                                      path_text("out", j.out)}))
        return f;
      out = std::move(j);
      return std::nullopt;
    }
    // Stands for tag 7, but would take any larger one too. A new variant needs its own case before
    // this, not just a new entry in `kTags`.
    default: {
      job::ExtractAll j;
      if (Fault f = match_members(members, {path_text("path", j.path), path_text("out", j.out),
                                            list("transforms", false, j.transforms)}))
        return f;
      out = std::move(j);
      return std::nullopt;
    }
  }
}

}  // namespace

// The view points at a string literal, so it stays valid after the job is gone.
std::string_view job_tag(const Job& j) { return kTags[j.index()]; }

// The reference points into `j` and holds only while that job lives unchanged.
const std::string& job_subject(const Job& j) {
  if (const auto* t = std::get_if<job::TransformEdits>(&j)) return t->msi;
  return std::visit(
      [](const auto& v) -> const std::string& {
        if constexpr (requires { v.path; }) {
          return v.path;
        } else {
          // The visitor is compiled for `TransformEdits` as well, although that case has returned
          // above; without this branch the missing `path` would stop the build.
          return v.msi;
        }
      },
      j);
}

void serialize_job(const Job& j, std::string& out) {
  // Appends to whatever `out` holds. A full result looks like
  // `{"op":"transform_edits","msi":"a.msi","mst":"b.mst"}`.
  out += "{\"op\":";
  put_string(out, job_tag(j));
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, job::Inspect> || std::is_same_v<T, job::OptionsMap>) {
          put_member(out, "path", v.path);
          put_list(out, "transforms", v.transforms);
        } else if constexpr (std::is_same_v<T, job::Payload>) {
          put_member(out, "path", v.path);
          put_member(out, "payload_id", v.payload_id);
          put_member(out, "payload_name", v.payload_name);
          if (v.display_name) {
            put_member(out, "display_name", *v.display_name);
          } else {
            // Written as null rather than omitted; reading it back gives nullopt again.
            out += ",\"display_name\":null";
          }
          put_member(out, "work_dir", v.work_dir);
        } else if constexpr (std::is_same_v<T, job::ScanFile>) {
          put_member(out, "path", v.path);
          out += v.check_signature ? ",\"check_signature\":true" : ",\"check_signature\":false";
        } else if constexpr (std::is_same_v<T, job::Table>) {
          put_member(out, "path", v.path);
          put_member(out, "table", v.table);
          out += fmt::format(",\"max_rows\":{}", v.max_rows);
          put_list(out, "transforms", v.transforms);
        } else if constexpr (std::is_same_v<T, job::TransformEdits>) {
          put_member(out, "msi", v.msi);
          put_member(out, "mst", v.mst);
        } else if constexpr (std::is_same_v<T, job::ExtractTo>) {
          put_member(out, "path", v.path);
          put_member(out, "payload_id", v.payload_id);
          put_member(out, "out", v.out);
        } else {
          // Takes `ExtractAll` and any alternative without a branch of its own, which compiles
          // only if that type has these three members.
          put_member(out, "path", v.path);
          put_member(out, "out", v.out);
          put_list(out, "transforms", v.transforms);
        }
      },
      j);
  out += '}';
}

Expected<Job, std::string> decode_job(std::string_view text) {
  JsonTextReader reader(text);
  if (auto opened = reader.open_object(); !opened) {
    JsonTextError e = opened.error();
    constexpr std::string_view kObject = ", expected a JSON object";
    // Rewords the ending only when both ends of the phrase match: "invalid type: X, expected a
    // JSON object" becomes "invalid type: X, expected a job object". Other faults keep their
    // wording, and the position stays the same.
    if (e.phrase.starts_with("invalid type: ") && e.phrase.ends_with(kObject)) {
      e.phrase = e.phrase.substr(0, e.phrase.size() - kObject.size()) + ", expected a job object";
    }
    return unexpected(e.text());
  }
  std::optional<size_t> tag;
  std::vector<RawMember> members;
  JsonTextPosition close_position;
  for (;;) {
    reader.peek();
    // Taken before `next_key` so that, once no key is left, it still marks where the object
    // closes. Missing members and unfit values are reported there.
    const JsonTextPosition before = reader.position();
    auto key = reader.next_key();
    if (!key) return unexpected(key.error().text());
    if (!key->has_value()) {
      close_position = before;
      break;
    }
    JsonTextReader::Member member = std::move(**key);
    auto value = reader.read_value();
    if (!value) return unexpected(value.error().text());
    if (member.key != "op") {
      members.push_back({std::move(member.key), std::move(*value)});
      continue;
    }
    // `tag` is set only by an "op" that named a known variant, so a set tag means this is a second
    // one. It is refused at the key's position, whatever its value.
    if (tag) {
      return unexpected(JsonTextError{"duplicate field `op`", member.position}.text());
    }
    if (!value->is_string()) {
      return unexpected(reader.error_here(json_invalid_type(*value, "variant identifier")).text());
    }
    const auto& s = value->get_ref<const std::string&>();
    for (size_t i = 0; i < std::size(kTags); ++i) {
      if (kTags[i] == s) tag = i;
    }
    // With an earlier tag ruled out above, an empty `tag` here means that no name matched.
    if (!tag) return unexpected(reader.error_here(json_unknown_variant(s, kTags)).text());
  }
  if (!tag) return unexpected(JsonTextError{"missing field `op`", close_position}.text());
  Job job;
  if (Fault f = build_job(*tag, members, job)) {
    return unexpected(JsonTextError{*f, close_position}.text());
  }
  // Checked last, so a fault in the members is reported ahead of one that `finish` finds.
  if (auto done = reader.finish(); !done) return unexpected(done.error().text());
  return job;
}

}  // namespace tarnsight
