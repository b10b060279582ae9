// The bounded XML tree and its helpers.
#include "formats/xml/tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cpu_time.h"

namespace tarnsight {
namespace {

XmlElement parsed(std::string_view xml) {
  auto root = parse_xml_document(xml);
  EXPECT_TRUE(root) << (root ? "" : root.error());
  return root ? std::move(*root) : XmlElement{};
}

std::string error_of(std::string_view xml) {
  auto root = parse_xml_document(xml);
  return root ? std::string("(parsed)") : root.error();
}

std::string nested(size_t depth, std::string_view inner = "") {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += "<e>";
  s += inner;
  for (size_t i = 0; i < depth; ++i) s += "</e>";
  return s;
}

TEST(XmlTree, TextPiecesAreTrimmedJoinedAndUnescaped) {
  EXPECT_EQ(parsed("<a> one <!-- c --> two </a>").text, "onetwo");
  EXPECT_EQ(parsed("<a>\n\t x &amp; y \r\n</a>").text, "x & y");
  // An undefined entity drops its piece without failing the document.
  EXPECT_EQ(parsed("<a>&nope;</a>").text, "");
  EXPECT_EQ(parsed("<a>keep<![CDATA[ <raw> ]]>&#x41;</a>").text, "keep <raw> A");
}

TEST(XmlTree, NamesAttributesAndNamespaces) {
  const XmlElement root = parsed(
      R"(<p:Root xmlns="urn:default" xmlns:p="urn:p" p:Id="7" Id="8" Id="9" bad v='&lt;x' raw="&zz;"><a:b:c/></p:Root>)");
  EXPECT_EQ(root.name, "Root");
  EXPECT_EQ(root.xmlns, "urn:default");
  // Declarations are no pairs, repeated names are kept, malformed ones skipped,
  // a value that fails to unescape stays raw.
  const XmlAttributes want{{"Id", "7"}, {"Id", "8"}, {"Id", "9"}, {"v", "<x"}, {"raw", "&zz;"}};
  EXPECT_EQ(root.attributes, want);
  ASSERT_EQ(root.children.size(), 1u);
  EXPECT_EQ(root.children[0].name, "c");
  EXPECT_EQ(local_name("x:y"), "y");
  EXPECT_EQ(local_name("plain"), "plain");

  const XmlElement empty = parsed(R"(<e p:a="1" xmlns:p="urn:p" xmlns="urn:d"/>)");
  EXPECT_EQ(empty.attributes, (XmlAttributes{{"a", "1"}}));
  EXPECT_EQ(empty.xmlns, "urn:d");
}

TEST(XmlTree, RootIsTheLastTopLevelElement) {
  const XmlElement root = parsed("<?xml version='1.0'?><first><x/></first><second/>");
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
  auto many = [](size_t n, std::string_view last) {
    std::string s = "<r>";
    for (size_t i = 1; i + 1 < n; ++i) s += "<e/>";
    s += last;
    return s + "</r>";
  };
  const std::string largest = many(500000, "<e/>");
  size_t children = 0;
  const auto reference =
      testing::thread_cpu_time_of([&] { children = parsed(largest).children.size(); });
  EXPECT_EQ(children, 499999u);
  EXPECT_EQ(error_of(many(500001, "<e/>")), "XML document too large");
  EXPECT_EQ(error_of(many(500001, "<e></e>")), "XML document too large or too deeply nested");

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
  EXPECT_EQ(error_of("<a><b>"), "XML document ends inside an element");
  EXPECT_EQ(error_of("<a></b>"), "XML error at byte 3: end tag does not match the open element");
  EXPECT_EQ(error_of("<a/></a>"), "XML error at byte 4: end tag without an open element");
  EXPECT_EQ(error_of("<a><b"), "XML error at byte 3: input ends inside a tag");
}

TEST(XmlTree, TextStopsGrowingAtOneMebibyteButCdataDoesNot) {
  const std::string big(2 * 1048576, 'x');
  const XmlElement root = parsed("<a>" + big + "<!---->more<![CDATA[cd]]></a>");
  EXPECT_EQ(root.text, big + "cd");
}

TEST(XmlTree, DecodesByteOrderMarks) {
  auto bytes = [](std::initializer_list<uint8_t> b) { return std::vector<uint8_t>(b); };
  EXPECT_EQ(decode_xml_bytes(bytes({0xFF, 0xFE, '<', 0, 'a', 0, 0xAC, 0x20})), "<a€");
  EXPECT_EQ(decode_xml_bytes(bytes({0xFE, 0xFF, 0, '<', 0x20, 0xAC, 'x'})), "<€");
  EXPECT_EQ(decode_xml_bytes(bytes({0xEF, 0xBB, 0xBF, '<', 'b'})), "<b");
  EXPECT_EQ(decode_xml_bytes(bytes({0xFF})), "\xEF\xBF\xBD");
  EXPECT_EQ(decode_xml_bytes(bytes({0xFF, 0xFE, 0x00, 0xD8, 'a', 0})),
            "\xEF\xBF\xBD"
            "a");
}

TEST(XmlTree, AttrFlagAndChild) {
  const XmlElement root =
      parsed(R"(<r a="YeS" b="tRuE" c="1" d="no" e="" f="2"><x n="1"/><y/><x n="2"/></r>)");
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
  EXPECT_EQ(render_xml_for_display("<?xml?><!DOCTYPE x><a></a></a></a>"),
            "<?xml?>\n<!DOCTYPE x>\n<a>\n</a>\n</a>\n</a>\n");
  EXPECT_EQ(render_xml_for_display("<a>x<b"), "<a>\n  x\n<b");
}

TEST(XmlTree, TextIndentIsCapped) {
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
  for (int i = 0; i < 300000; ++i) many += "<item/>";
  const std::string out = render_xml_for_display(many);
  EXPECT_TRUE(out.ends_with("… (truncated for display)\n"));
  EXPECT_LT(out.size(), 2097152u + 200u);
}

}  // namespace
}  // namespace tarnsight
