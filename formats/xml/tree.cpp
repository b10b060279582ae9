/*
 * Helps to read and show XML: it decodes raw bytes to UTF-8, lays markup out for display and looks
 * up names, flags and children. Bytes can be viewed in place when they are already valid UTF-8, or
 * decoded into a new string otherwise. The display form comes from a plain scan for angle
 * brackets, not from a parse, so it also works on broken markup.
 */
#include "formats/xml/tree.h"

#include <algorithm>

#include "base/case_fold.h"
#include "base/text.h"
#include "base/utf16.h"
#include "base/utf8.h"

namespace tarnsight {

namespace {

constexpr size_t kDisplayLimit = 2097152;
// Deeper levels all get the same 64 spaces.
constexpr size_t kIndentCap = 32;

void indent(std::string& out, size_t depth) { out.append(2 * std::min(depth, kIndentCap), ' '); }

}  // namespace

// Cuts at the last colon, so "a:b:c" gives "c".
std::string local_name(std::string_view raw) {
  std::string name = utf8_lossy(raw);
  const size_t colon = name.rfind(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

std::string decode_xml_bytes(std::span<const uint8_t> bytes) {
  if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
    return *decode_utf16(bytes.subspan(2), Utf16Order::BigEndian, Utf16Policy::Lossy);
  }
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    return utf16le_to_string(bytes.subspan(2));
  }
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    bytes = bytes.subspan(3);
  }
  return utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The view points into bytes, past any byte order mark, so the bytes must outlive it. On nullopt,
// decode_xml_bytes can still produce a text.
std::optional<std::string_view> xml_bytes_as_utf8(std::span<const uint8_t> bytes) {
  if (bytes.size() >= 2 &&
      ((bytes[0] == 0xFE && bytes[1] == 0xFF) || (bytes[0] == 0xFF && bytes[1] == 0xFE))) {
    return std::nullopt;
  }
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    bytes = bytes.subspan(3);
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!utf8_valid(text)) return std::nullopt;
  return text;
}

std::string render_xml_for_display(std::string_view text) {
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  text = trim_text(text);
  std::string out;
  size_t depth = 0;
  size_t pos = 0;
  for (;;) {
    const size_t lt = text.find('<', pos);
    if (lt == std::string_view::npos) break;
    const std::string_view before = trim_text(text.substr(pos, lt - pos));
    if (!before.empty()) {
      // Text lines share the tag lines' cap, so deep nesting cannot blow one up.
      indent(out, depth);
      out += before;
      out += '\n';
    }
    const size_t gt = text.find('>', lt + 1);
    if (gt == std::string_view::npos) {
      out += text.substr(lt);
      break;
    }
    const std::string_view tag = text.substr(lt, gt - lt + 1);
    bool self_contained = tag.ends_with("/>") || tag.starts_with("<?") || tag.starts_with("<!");
    if (tag.starts_with("</")) {
      self_contained = true;
      // Stepping back before the indent puts a closing tag level with its opening one; a surplus
      // closing tag stays at depth 0. For <a><b>x</b></a> the lines are indented by 0, 2, 4, 2 and
      // 0 spaces.
      if (depth > 0) --depth;
    }
    indent(out, depth);
    out += tag;
    out += '\n';
    if (!self_contained) ++depth;
    // Tested after a tag is written, so the output can pass the limit by the last text and tag.
    if (out.size() >= kDisplayLimit) {
      out += "… (truncated for display)\n";
      break;
    }
    pos = gt + 1;
  }
  return out;
}

// A missing attribute gives nullopt, so callers can tell it from one that is present with another
// value, which gives false.
std::optional<bool> attr_flag(const XmlAttributeView& attributes, std::string_view name) {
  const std::optional<std::string> value = attr(attributes, name);
  if (!value) return std::nullopt;
  return ascii_iequals(*value, "1") || ascii_iequals(*value, "yes") ||
         ascii_iequals(*value, "true");
}

// Looks at this one level only, and the first match wins. The pointer refers into children and is
// valid no longer than they are.
const XmlElement* child(const XmlChildren& children, std::string_view name) {
  for (const XmlElement& c : children) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace tarnsight
