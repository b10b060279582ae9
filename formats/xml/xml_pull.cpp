/*
 * Splits XML text into events in one forward scan, without copying names, attributes or text: they
 * are views, so the input must outlive them. XmlPullReader::next moves pos_ past one construct per
 * event, checks end tags against the stack open_, and keeps the closing Eof or error in final_ so
 * that it repeats. XmlAttributeReader walks the attribute span of one tag separately, and
 * xml_unescape turns a raw value or text into a string of its own.
 */
#include "formats/xml/xml_pull.h"

#include <cstdint>

#include "base/utf8.h"

namespace tarnsight {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The position of the '>' that ends a piece of markup, scanning from `i`:
// outside quotes, and with `subsets` also outside [ ] internal subsets; the
// input's size when there is none.
size_t markup_end(std::string_view in, size_t i, bool subsets) {
  int brackets = 0;
  char quote = 0;
  for (; i < in.size(); ++i) {
    const char c = in[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (subsets && c == '[') {
      ++brackets;
    } else if (subsets && c == ']') {
      // A "]" that closes nothing is ignored; a negative count would keep the final '>' from being
      // recognised.
      if (brackets > 0) --brackets;
    } else if (c == '>' && brackets == 0) {
      break;
    }
  }
  return i;
}

// The size test comes first, so the subtraction cannot wrap and substr cannot throw.
bool starts_with_at(std::string_view s, size_t pos, std::string_view prefix) {
  return s.size() >= pos && s.size() - pos >= prefix.size() &&
         s.substr(pos, prefix.size()) == prefix;
}

std::optional<uint32_t> parse_reference(std::string_view digits, int base) {
  if (digits.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<uint32_t>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = static_cast<uint32_t>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * static_cast<uint32_t>(base) + d;
    // Testing after each digit keeps the next product within 32 bits: at most 0x10FFFF * 16 + 15 =
    // 0x10FFFFF.
    if (value > 0x10FFFF) return std::nullopt;
  }
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return value;
}

}  // namespace

XmlEvent XmlPullReader::fail(size_t position, std::string message) {
  XmlEvent e;
  e.kind = XmlEventKind::Error;
  e.position = position;
  e.message = std::move(message);
  final_ = e;
  return e;
}

XmlEvent XmlPullReader::next() {
  if (final_) return *final_;
  const std::string_view in = input_;
  for (;;) {
    // Eof comes even while elements are open; a caller that needs a complete document checks that
    // itself, with its own stack or depth().
    if (pos_ >= in.size()) {
      XmlEvent e;
      e.kind = XmlEventKind::Eof;
      e.position = in.size();
      final_ = e;
      return e;
    }
    const size_t start = pos_;
    if (in[start] != '<') {
      size_t lt = in.find('<', start);
      if (lt == std::string_view::npos) lt = in.size();
      pos_ = lt;
      XmlEvent e;
      e.kind = XmlEventKind::Text;
      e.position = start;
      e.text = in.substr(start, lt - start);
      return e;
    }
    // Markup.
    if (starts_with_at(in, start, "<?")) {
      // The search starts behind the opening mark so that "<?>" cannot use its own "?" as the end;
      // the comment search below does the same for "<!-->".
      const size_t end = in.find("?>", start + 2);
      if (end == std::string_view::npos)
        return fail(start, "input ends inside a processing instruction");
      pos_ = end + 2;
      continue;
    }
    // Comments and CDATA must be tested before the general "<!" case, which would match them too
    // and then treat an apostrophe in a comment as an opening quote.
    if (starts_with_at(in, start, "<!--")) {
      const size_t end = in.find("-->", start + 4);
      if (end == std::string_view::npos) return fail(start, "input ends inside a comment");
      pos_ = end + 3;
      continue;
    }
    if (starts_with_at(in, start, "<![CDATA[")) {
      const size_t end = in.find("]]>", start + 9);
      if (end == std::string_view::npos) return fail(start, "input ends inside a CDATA section");
      pos_ = end + 3;
      XmlEvent e;
      e.kind = XmlEventKind::CData;
      e.position = start;
      // The opening mark is 9 bytes long: for "<![CDATA[ab]]>" at 0, end is 11 and the text is the
      // 2 bytes from 9.
      e.text = in.substr(start + 9, end - start - 9);
      return e;
    }
    if (starts_with_at(in, start, "<!")) {
      // DOCTYPE or another declaration: skipped up to its '>' outside quotes
      // and outside an internal subset.
      const size_t i = markup_end(in, start + 2, /*subsets=*/true);
      if (i >= in.size()) return fail(start, "input ends inside a declaration");
      pos_ = i + 1;
      continue;
    }
    const bool closing = starts_with_at(in, start, "</");
    size_t i = start + (closing ? 2 : 1);
    const size_t name_start = i;
    while (i < in.size() && !is_space(in[i]) && in[i] != '>' && in[i] != '/') ++i;
    if (i >= in.size()) return fail(start, "input ends inside a tag");
    const std::string_view name = in.substr(name_start, i - name_start);
    if (name.empty()) return fail(start, "tag without a name");
    // The tag ends at the first '>' outside quotes.
    const size_t rest = i;
    // A '>' inside a quoted value, as in <a b=">">, does not end the tag.
    i = markup_end(in, i, /*subsets=*/false);
    if (i >= in.size()) return fail(start, "input ends inside a tag");
    pos_ = i + 1;
    XmlEvent e;
    e.position = start;
    e.name = name;
    if (closing) {
      if (open_.empty()) return fail(start, "end tag without an open element");
      // Raw names are compared, prefix and case included, so </a> does not close <x:a>.
      if (open_.back() != name) return fail(start, "end tag does not match the open element");
      open_.pop_back();
      e.kind = XmlEventKind::End;
      return e;
    }
    std::string_view attributes = in.substr(rest, i - rest);
    // The span starts right after the name, so <a/> gives "/" here. A slash inside a quoted last
    // value is followed by its quote and does not count. An empty element is not pushed on open_,
    // because no end tag will follow to pop it.
    if (!attributes.empty() && attributes.back() == '/') {
      attributes.remove_suffix(1);
      e.kind = XmlEventKind::Empty;
    } else {
      e.kind = XmlEventKind::Start;
      open_.push_back(name);
    }
    e.attributes = attributes;
    return e;
  }
}

std::optional<XmlRawAttribute> XmlAttributeReader::next() {
  const std::string_view s = span_;
  while (pos_ < s.size() && is_space(s[pos_])) ++pos_;
  if (pos_ >= s.size()) return std::nullopt;
  const size_t start = pos_;
  XmlRawAttribute a;
  a.offset = start;

  // Skips a malformed attribute: up to the next white space outside quotes.
  auto reject = [&](std::string message) {
    char quote = 0;
    // Scanning starts at pos_, which is the attribute's first character or, when the closing quote
    // was found, the one after it. Both are non-space, so pos_ moves forward on every rejection
    // and the caller's loop ends. A quote left open takes the rest of the span.
    size_t i = pos_;
    for (; i < s.size(); ++i) {
      const char c = s[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (is_space(c)) {
        break;
      }
    }
    pos_ = i;
    a.accepted = false;
    a.message = std::move(message);
    return std::optional<XmlRawAttribute>(std::move(a));
  };

  size_t i = start;
  while (i < s.size() && !is_space(s[i]) && s[i] != '=' && s[i] != '"' && s[i] != '\'') ++i;
  const std::string_view name = s.substr(start, i - start);
  if (name.empty()) return reject("attribute without a name");
  size_t j = i;
  while (j < s.size() && is_space(s[j])) ++j;
  if (j >= s.size() || s[j] != '=') return reject("attribute without a value");
  ++j;
  while (j < s.size() && is_space(s[j])) ++j;
  if (j >= s.size() || (s[j] != '"' && s[j] != '\''))
    return reject("attribute value without quotes");
  const char quote = s[j];
  const size_t close = s.find(quote, j + 1);
  if (close == std::string_view::npos) return reject("attribute value without a closing quote");
  pos_ = close + 1;
  // In a="1"b="2" c="3" the b touches the closing quote, so a and b are dropped together as one
  // rejected attribute and the next call reads c.
  if (pos_ < s.size() && !is_space(s[pos_])) {
    return reject("attribute followed by other characters");
  }
  // Set only now, so a malformed attribute carries an empty name and value, while a repeated one
  // keeps both.
  a.name = name;
  a.value = s.substr(j + 1, close - j - 1);
  if (reject_duplicates_ && !seen_.insert(name).second) {
    a.accepted = false;
    a.message = "repeated attribute";
    return a;
  }
  a.accepted = true;
  return a;
}

std::optional<std::string> xml_unescape(std::string_view raw) {
  size_t amp = raw.find('&');
  if (amp == std::string_view::npos) return std::string(raw);
  std::string out;
  out.reserve(raw.size());
  size_t pos = 0;
  while (amp != std::string_view::npos) {
    out.append(raw.substr(pos, amp - pos));
    const size_t semi = raw.find(';', amp + 1);
    // One bad reference refuses the whole string, not just its own part; callers choose the
    // fallback.
    if (semi == std::string_view::npos) return std::nullopt;
    const std::string_view ref = raw.substr(amp + 1, semi - amp - 1);
    if (ref == "lt") {
      out.push_back('<');
    } else if (ref == "gt") {
      out.push_back('>');
    } else if (ref == "amp") {
      out.push_back('&');
    } else if (ref == "apos") {
      out.push_back('\'');
    } else if (ref == "quot") {
      out.push_back('"');
    } else if (ref.size() >= 2 && ref[0] == '#') {
      // For "&#x41;" ref is "#x41" and the digits "41" are read in base 16, giving "A"; "&#65;"
      // gives the same from base 10. Only a small x marks hexadecimal: in "&#X41;" the X fails as
      // a decimal digit.
      std::optional<uint32_t> cp =
          ref[1] == 'x' ? parse_reference(ref.substr(2), 16) : parse_reference(ref.substr(1), 10);
      if (!cp) return std::nullopt;
      append_utf8(out, *cp);
    } else {
      return std::nullopt;
    }
    pos = semi + 1;
    // The search goes on in raw, not in out, so a result is never unescaped again: "&amp;lt;"
    // becomes "&lt;".
    amp = raw.find('&', pos);
  }
  out.append(raw.substr(pos));
  return out;
}

std::optional<std::string> attr(const XmlAttributes& attributes, std::string_view name) {
  for (const auto& [k, v] : attributes) {
    if (k == name) return v;
  }
  return std::nullopt;
}

}  // namespace tarnsight
