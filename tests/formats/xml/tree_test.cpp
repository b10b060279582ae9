// The bounded XML tree and its helpers.
#include "formats/xml/tree.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "support/cpu_time.h"

namespace tarnsight {
namespace {

// A parse failure is recorded with its error text and an empty document comes back, so the
// comparisons in the calling test still run and fail instead of dereferencing an error.
XmlDocument parsed(std::string_view xml) {
  auto root = parse_xml_document(xml);
  EXPECT_TRUE(root) << (root ? "" : root.error());
  return root ? std::move(*root) : XmlDocument{};
}

// The pairs as owned texts, to compare with a list.
XmlAttributes pairs(const XmlAttributeView& attributes) {
  XmlAttributes out;
  for (const auto& [name, value] : attributes) out.emplace_back(name, value);
  return out;
}

// A document that parses gives the marker "(parsed)", so an expected error that does not come
// shows up as a plain text mismatch.
std::string error_of(std::string_view xml) {
  auto root = parse_xml_document(xml);
  return root ? std::string("(parsed)") : root.error();
}

// Wraps inner in depth elements of the same name: nested(2, "x") is <e><e>x</e></e>.
std::string nested(size_t depth, std::string_view inner = "") {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += "<e>";
  s += inner;
  for (size_t i = 0; i < depth; ++i) s += "</e>";
  return s;
}

TEST(XmlTree, TextPiecesAreTrimmedJoinedAndUnescaped) {
  // The comment splits the text into " one " and " two ". Each piece is trimmed before it is
  // appended and no separator is put between them, hence "onetwo".
  EXPECT_EQ(parsed("<a> one <!-- c --> two </a>").text, "onetwo");
  EXPECT_EQ(parsed("<a>\n\t x &amp; y \r\n</a>").text, "x & y");
  // An undefined entity drops its piece without failing the document.
  EXPECT_EQ(parsed("<a>&nope;</a>").text, "");
  // CDATA is appended as it stands, with its blanks and without unescaping, so the result is
  // "keep" + " <raw> " + "A".
  EXPECT_EQ(parsed("<a>keep<![CDATA[ <raw> ]]>&#x41;</a>").text, "keep <raw> A");
}

TEST(XmlTree, NamesAttributesAndNamespaces) {
  const XmlDocument root = parsed(
      R"(<p:Root xmlns="urn:default" xmlns:p="urn:p" p:Id="7" Id="8" Id="9" bad v='&lt;x' raw="&zz;"><a:b:c/></p:Root>)");
  EXPECT_EQ(root.name, "Root");
  EXPECT_EQ(root.xmlns, "urn:default");
  // Declarations are no pairs, repeated names are kept, malformed ones skipped,
  // a value that fails to unescape stays raw.
  const XmlAttributes want{{"Id", "7"}, {"Id", "8"}, {"Id", "9"}, {"v", "<x"}, {"raw", "&zz;"}};
  EXPECT_EQ(pairs(root.attributes), want);
  ASSERT_EQ(root.children.size(), 1u);
  // The tree cuts a name at its last colon, so a:b:c is c. The flat element list cuts at the first
  // one and would keep b:c.
  EXPECT_EQ(root.children[0].name, "c");
  EXPECT_EQ(local_name("x:y"), "y");
  EXPECT_EQ(local_name("plain"), "plain");

  // The prefix is used before it is declared, and the default namespace comes last: the order of
  // declarations among the attributes makes no difference.
  const XmlDocument empty = parsed(R"(<e p:a="1" xmlns:p="urn:p" xmlns="urn:d"/>)");
  EXPECT_EQ(pairs(empty.attributes), (XmlAttributes{{"a", "1"}}));
  EXPECT_EQ(empty.xmlns, "urn:d");
}

// name[pairs](text){children}, the whole subtree.
std::string shape(const XmlElement& e) {
  // Attributes, text and children are each written only when present, and a comma follows every
  // child. For example <a>t<b/></a> reads as a(t){b,}. The recursion goes as deep as the tree,
  // which the parser's depth limit bounds.
  std::string out(e.name);
  if (!e.attributes.empty()) {
    out += '[';
    for (const auto& [name, value] : e.attributes) out += fmt::format("{}={};", name, value);
    out += ']';
  }
  if (!e.text.empty()) out += fmt::format("({})", e.text);
  if (!e.children.empty()) {
    out += '{';
    for (const XmlElement& c : e.children) out += shape(c) + ",";
    out += '}';
  }
  return out;
}

// A document whose element n has n % 4 children down to depth 4, with text
// around and between them, and the shape it must read as.
void grown(size_t& next, size_t depth, std::string& xml, std::string& want) {
  // The number is taken before the children are built, so elements are numbered in document order
  // across the whole run. The caller's counter has moved past the entire subtree when the call
  // returns.
  const size_t n = next++;
  // Elements at depth 4 get no children, which is what ends the recursion.
  const size_t kids = depth < 4 ? n % 4 : 0;
  const std::string name = fmt::format("e{}", n % 7);
  xml += fmt::format("<{} i=\"{}\"", name, n);
  want += fmt::format("{}[i={};]", name, n);
  // Childless elements with an even number use the empty-element form, and odd ones, which occur
  // only at depth 4, use a start and an end tag. Both forms are thus mixed in one document.
  if (kids == 0 && n % 2 == 0) {
    xml += "/>";
    return;
  }
  xml += fmt::format(">t{}", n);
  // Both text pieces go into the expected shape here, before the children, although u{n} is
  // written to the XML after them. An element's text is one joined string, so element 1 reads
  // (t1u1) with its child in between.
  want += fmt::format("(t{}u{})", n, n);
  if (kids > 0) want += '{';
  for (size_t k = 0; k < kids; ++k) {
    grown(next, depth + 1, xml, want);
    want += ',';
  }
  if (kids > 0) want += '}';
  xml += fmt::format("u{}</{}>", n, name);
}

TEST(XmlTree, ChildListsKeepEveryLevelInOrder) {
  // Written out by hand so that the expected shape does not rest on the generator below. The texts
  // a and d lie on either side of the first x and still join to "ad" on r.
  EXPECT_EQ(shape(parsed("<r>a<x n='1'><y/>b<z>c</z></x>d<x n='2'/><w><v><u/></v></w></r>")),
            "r(ad){x[n=1;](b){y,z(c),},x[n=2;],w{v{u,},},}");
  std::string xml = "<top>";
  std::string want = "top{";
  // The loop has no step of its own: each call moves next past a whole subtree, so the last one
  // may go beyond 2,000. Every call adds one child of top.
  for (size_t next = 0; next < 2000;) {
    grown(next, 1, xml, want);
    want += ',';
  }
  EXPECT_EQ(shape(parsed(xml + "</top>")), want + "}");
}

TEST(XmlTree, NamesPastTheNameTableStayWithTheirElements) {
  // 6,000 distinct element names and 6,000 distinct attribute names, more
  // than the table keeps; values of 0, 200 and 20,000 bytes.
  const std::string long_value(20000, 'v');
  std::string xml = "<r>";
  for (int i = 0; i < 6000; ++i) {
    // Once its prefix is cut, p:a{0} has the same name as a{0}, so every element carries a
    // repeated name with two different values. Every thousandth element has the 20,000-byte value.
    xml += fmt::format(R"(<n{0} a{0}="{0}" common="" p:a{0}="{1}"/>)", i,
                       i % 1000 == 0 ? long_value : std::string(200, 'w'));
  }
  const XmlDocument root = parsed(xml + "</r>");
  ASSERT_EQ(root.children.size(), 6000u);
  for (int i = 0; i < 6000; ++i) {
    // Read by reference because an element cannot be copied. The size assertion above keeps this
    // index in range.
    const XmlElement& e = root.children[i];
    const std::string a = fmt::format("a{}", i);
    EXPECT_EQ(e.name, fmt::format("n{}", i));
    EXPECT_EQ(pairs(e.attributes),
              (XmlAttributes{{a, std::to_string(i)},
                             {"common", ""},
                             {a, i % 1000 == 0 ? long_value : std::string(200, 'w')}}))
        << i;
    // Of the two pairs with this name the first wins, so the long value behind the prefixed one is
    // never returned here.
    EXPECT_EQ(attr(e.attributes, a), std::to_string(i));
    EXPECT_EQ(attr(e.attributes, "common"), "");
    EXPECT_EQ(attr(e.attributes, "missing"), std::nullopt);
  }
}

TEST(XmlTree, DocumentCopiesShareTheTree) {
  static_assert(!std::is_copy_constructible_v<XmlElement>, "an element is read in place");
  // Declared outside the block so that it outlives the document it is copied from. The checks
  // below then read names, texts and attributes after the original is gone, which fails if the
  // copy only borrowed them.
  XmlDocument copy;
  {
    const XmlDocument original = parsed(R"(<r xmlns="urn:r"><c t="x">text</c></r>)");
    copy = original;
  }
  // Moving the copy must keep the tree readable too, so the checks go through the moved document
  // alone.
  const XmlDocument moved = std::move(copy);
  EXPECT_EQ(moved.name, "r");
  EXPECT_EQ(moved.xmlns, "urn:r");
  ASSERT_EQ(moved.children.size(), 1u);
  EXPECT_EQ(moved.children[0].text, "text");
  EXPECT_EQ(attr(moved.children[0].attributes, "t"), "x");
}

TEST(XmlTree, RootIsTheLastTopLevelElement) {
  // A later top-level element replaces the earlier one together with its children: the x inside
  // first must not turn up under second.
  const XmlDocument root = parsed("<?xml version='1.0'?><first><x/></first><second/>");
  EXPECT_EQ(root.name, "second");
  EXPECT_TRUE(root.children.empty());
}

TEST(XmlTree, DepthLimit) {
  EXPECT_EQ(parsed(nested(64)).name, "e");
  EXPECT_EQ(error_of(nested(65)), "XML document too large or too deeply nested");
  // Depth is tested on start tags only.
  EXPECT_EQ(parsed(nested(64, "<leaf/>")).name, "e");
}

TEST(XmlTree, ElementCountLimit) {
  // Builds a document of exactly n elements: the root, n - 2 fillers and last, which must be one
  // element itself. For n = 500,000 that makes 499,999 children of the root.
  auto many = [](size_t n, std::string_view last) {
    std::string s = "<r>";
    for (size_t i = 1; i + 1 < n; ++i) s += "<e/>";
    s += last;
    return s + "</r>";
  };
  const std::string largest = many(500000, "<e/>");
  size_t children = 0;
  // The time for the largest accepted document is the yardstick for the refusal below, so the
  // bound does not depend on the speed of the machine.
  const auto reference =
      testing::thread_cpu_time_of([&] { children = parsed(largest).children.size(); });
  EXPECT_EQ(children, 499999u);
  // The tag that crosses the limit decides the message: an empty-element tag reports size alone,
  // while a start tag shares its message with the depth check.
  EXPECT_EQ(error_of(many(500001, "<e/>")), "XML document too large");
  EXPECT_EQ(error_of(many(500001, "<e></e>")), "XML document too large or too deeply nested");

  // With the root this is 600,001 elements, 100,001 past the limit.
  std::string huge = "<r>";
  for (int i = 0; i < 600000; ++i) huge += "<e/>";
  huge += "</r>";
  // Refused at the element past the limit, at about the cost of the largest
  // document it takes.
  std::string error;
  const auto took = testing::thread_cpu_time_of([&] { error = error_of(huge); });
  EXPECT_EQ(error, "XML document too large");
  EXPECT_TRUE(testing::at_most_times(took, 5, reference));
}

TEST(XmlTree, Errors) {
  EXPECT_EQ(error_of("<?xml version='1.0'?><!-- only a comment -->"), "empty XML document");
  EXPECT_EQ(error_of(""), "empty XML document");
  // The pull reader reports unclosed elements as a normal end of input, so this error comes from
  // the tree parser.
  EXPECT_EQ(error_of("<a><b>"), "XML document ends inside an element");
  // Positions count from 0 and name the start of the offending tag: <a> takes bytes 0 to 2, so
  // </b> begins at 3.
  EXPECT_EQ(error_of("<a></b>"), "XML error at byte 3: end tag does not match the open element");
  EXPECT_EQ(error_of("<a/></a>"), "XML error at byte 4: end tag without an open element");
  EXPECT_EQ(error_of("<a><b"), "XML error at byte 3: input ends inside a tag");
}

TEST(XmlTree, TextStopsGrowingAtOneMebibyteButCdataDoesNot) {
  // The limit is tested before a piece is added, not within it. The first piece of 2 MiB is
  // therefore kept whole, the empty comment ends it, "more" is dropped and the CDATA is still
  // appended.
  const std::string big(2 * 1048576, 'x');
  const XmlDocument root = parsed("<a>" + big + "<!---->more<![CDATA[cd]]></a>");
  EXPECT_EQ(root.text, big + "cd");
}

TEST(XmlTree, DecodesByteOrderMarks) {
  auto bytes = [](std::initializer_list<uint8_t> b) { return std::vector<uint8_t>(b); };
  EXPECT_EQ(decode_xml_bytes(bytes({0xFF, 0xFE, '<', 0, 'a', 0, 0xAC, 0x20})), "<a€");
  // The single byte left over after the last full UTF-16 unit is dropped.
  EXPECT_EQ(decode_xml_bytes(bytes({0xFE, 0xFF, 0, '<', 0x20, 0xAC, 'x'})), "<€");
  EXPECT_EQ(decode_xml_bytes(bytes({0xEF, 0xBB, 0xBF, '<', 'b'})), "<b");
  // One byte is too short to be a mark, so it is read as UTF-8 and becomes U+FFFD.
  EXPECT_EQ(decode_xml_bytes(bytes({0xFF})), "\xEF\xBF\xBD");
  // The unit 0xD800 is half a surrogate pair with no partner. It alone is replaced, and the letter
  // after it survives.
  EXPECT_EQ(decode_xml_bytes(bytes({0xFF, 0xFE, 0x00, 0xD8, 'a', 0})),
            "\xEF\xBF\xBD"
            "a");
}

TEST(XmlTree, BytesThatAreUtf8AreReadInPlace) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::optional<size_t> skipped;  // where the text starts; none: it needs decoding
  };
  const std::string plain = "<a>é</a>";
  const Case cases[] = {
      {std::vector<uint8_t>(plain.begin(), plain.end()), 0},
      {{0xEF, 0xBB, 0xBF, '<', 'b', '/', '>'}, 3},
      {{0xEF, 0xBB, 0xBF}, 3},
      {{}, 0},
      {{0xFF, 0xFE, '<', 0}, std::nullopt},
      {{0xFE, 0xFF, 0, '<'}, std::nullopt},
      {{'<', 'a', 0xC3, '>'}, std::nullopt},
      {{0xEF, 0xBB, 0xBF, 0xFF}, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<std::string_view> text = xml_bytes_as_utf8(c.bytes);
    ASSERT_EQ(text.has_value(), c.skipped.has_value()) << decode_xml_bytes(c.bytes);
    if (!text) continue;
    EXPECT_EQ(*text, decode_xml_bytes(c.bytes));
    // Equal addresses prove that the view points into the given bytes and is not a copy, so it is
    // valid only as long as they are. The casts are needed because one side is char and the other
    // uint8_t.
    EXPECT_EQ(static_cast<const void*>(text->data()),
              static_cast<const void*>(c.bytes.data() + *c.skipped));
  }
}

TEST(XmlTree, AttrFlagAndChild) {
  const XmlDocument root =
      parsed(R"(<r a="YeS" b="tRuE" c="1" d="no" e="" f="2"><x n="1"/><y/><x n="2"/></r>)");
  // "yes", "true" and "1" count as true, words in any case. Any other value tried here, the empty
  // one and "2" included, is false, and only an absent attribute gives no answer.
  for (const char* name : {"a", "b", "c"}) EXPECT_EQ(attr_flag(root.attributes, name), true);
  for (const char* name : {"d", "e", "f"}) EXPECT_EQ(attr_flag(root.attributes, name), false);
  EXPECT_EQ(attr_flag(root.attributes, "missing"), std::nullopt);
  ASSERT_NE(child(root.children, "x"), nullptr);
  EXPECT_EQ(attr(child(root.children, "x")->attributes, "n"), "1");
  EXPECT_EQ(child(root.children, "X"), nullptr);
}

TEST(XmlTree, RendersOneTagOrTextPerLine) {
  EXPECT_EQ(render_xml_for_display("\xEF\xBB\xBF  <a><b>t</b><c/></a>  "),
            "<a>\n  <b>\n    t\n  </b>\n  <c/>\n</a>\n");
  // End tags without an open element are still printed, and the indent stays at 0 instead of
  // dropping below it. The display does not check that a document is well formed.
  EXPECT_EQ(render_xml_for_display("<?xml?><!DOCTYPE x><a></a></a></a>"),
            "<?xml?>\n<!DOCTYPE x>\n<a>\n</a>\n</a>\n</a>\n");
  // An unfinished tag at the end is shown as it stands, without indent or line break.
  EXPECT_EQ(render_xml_for_display("<a>x<b"), "<a>\n  x\n<b");
}

TEST(XmlTree, TextIndentIsCapped) {
  // Two blanks a level would make 80 at depth 40, so the cap of 64, reached at depth 32, applies.
  const std::string deep = nested(40, "deep text");
  const std::string shown = render_xml_for_display(deep);
  EXPECT_NE(shown.find("\n" + std::string(64, ' ') + "deep text\n"), std::string::npos);
  EXPECT_EQ(shown.find(std::string(65, ' ')), std::string::npos);

  // Text 20,000 levels down gets the same 64 blanks as the tags around it.
  std::string hostile;
  for (int i = 0; i < 20000; ++i) hostile += "<e>";
  const std::string out = render_xml_for_display(hostile + "t<x/>");
  EXPECT_TRUE(out.ends_with("\n" + std::string(64, ' ') + "t\n" + std::string(64, ' ') + "<x/>\n"));
  EXPECT_EQ(out.find(std::string(65, ' ')), std::string::npos);
}

TEST(XmlTree, RenderingStopsAtTwoMebibytes) {
  std::string many = "<r>";
  // Each item takes 10 bytes once indented and ended by a line break, so the full output would be
  // about 3,000,000 bytes, well past the limit. The 200 bytes of slack below leave room for the
  // closing notice.
  for (int i = 0; i < 300000; ++i) many += "<item/>";
  const std::string out = render_xml_for_display(many);
  EXPECT_TRUE(out.ends_with("… (truncated for display)\n"));
  EXPECT_LT(out.size(), 2097152u + 200u);
}

}  // namespace
}  // namespace tarnsight
