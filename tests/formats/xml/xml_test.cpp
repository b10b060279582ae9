// The XML pull reader and the flat element list with its predicates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/xml/element_list.h"
#include "formats/xml/xml_pull.h"
#include "support/cpu_time.h"

namespace tarnsight {
namespace {

using Names = std::vector<std::string>;

// Writes the event stream as one string, so a case can be compared at a glance: "$" marks a normal
// end and "!" with a byte position an error. Either one ends the loop, so nothing is read after an
// error.
std::string kinds(std::string_view xml) {
  std::string out;
  XmlPullReader r(xml);
  for (;;) {
    XmlEvent e = r.next();
    switch (e.kind) {
      case XmlEventKind::Start:
        out += "S(" + std::string(e.name) + ")";
        break;
      case XmlEventKind::Empty:
        out += "E(" + std::string(e.name) + ")";
        break;
      case XmlEventKind::End:
        out += "/(" + std::string(e.name) + ")";
        break;
      case XmlEventKind::Text:
        out += "T(" + std::string(e.text) + ")";
        break;
      case XmlEventKind::CData:
        out += "C(" + std::string(e.text) + ")";
        break;
      case XmlEventKind::Eof:
        return out + "$";
      case XmlEventKind::Error:
        return out + "!" + std::to_string(e.position);
    }
  }
}

TEST(XmlPull, EventsAndSkippedMarkup) {
  struct Case {
    const char* xml;
    const char* events;
  };
  // An error position is where the offending markup starts, not where the reader gave up: in
  // "<a><b></a>" the end tag begins at byte 6. A ">" inside quotes ends neither a tag nor a
  // DOCTYPE, as the second and third rows show.
  const Case cases[] = {
      {"<?xml version='1.0'?><!-- <x> --><a>t</a>", "S(a)T(t)/(a)$"},
      {"<!DOCTYPE a [<!ENTITY e '>'>]><a/>", "E(a)$"},
      {"<a b='>' c=\"/>\"/>", "E(a)$"},
      {"<a><![CDATA[<b>]]></a>", "S(a)C(<b>)/(a)$"},
      {"x<a/>y<b></b>", "T(x)E(a)T(y)S(b)/(b)$"},  // several top-level elements are fine
      {"<p:a></p:a >", "S(p:a)/(p:a)$"},
      {"<a><b></a>", "S(a)S(b)!6"},  // mismatched end tag
      {"</a>", "!0"},                // nothing open
      {"<a><", "S(a)!3"},            // input ends inside markup
      {"<a>< b/>", "S(a)!3"},        // "<" without a name
      {"<a x='1>", "!0"},
      {"<!-- open", "!0"},
      {"<a>", "S(a)$"},  // unclosed elements are the caller's matter
  };
  for (const Case& c : cases) EXPECT_EQ(kinds(c.xml), c.events) << c.xml;
}

// A rejected attribute is reported as "!" and does not end the walk. Only an empty result from
// next() does, so callers have to test accepted before using a name or value.
std::vector<std::string> attributes(std::string_view span, bool reject_duplicates) {
  std::vector<std::string> out;
  XmlAttributeReader r(span, reject_duplicates);
  while (auto a = r.next()) {
    out.push_back(a->accepted ? std::string(a->name) + "=" + std::string(a->value) : "!");
  }
  return out;
}

TEST(XmlPull, AttributeIteration) {
  using V = std::vector<std::string>;
  EXPECT_EQ(attributes(" a=\"1\" b = '2'\n", true), (V{"a=1", "b=2"}));
  EXPECT_EQ(attributes(" a b=\"2\"", true), (V{"!", "b=2"}));  // name without a value
  // A value without quotes is rejected, and reading goes on at the next attribute.
  EXPECT_EQ(attributes(" a=1 b=\"x y\" c='3'", true), (V{"!", "b=x y", "c=3"}));
  // Duplicates are judged by the full name with its prefix, so p:a does not clash with a.
  EXPECT_EQ(attributes(" a='1' a='2' p:a='3'", true), (V{"a=1", "!", "p:a=3"}));
  EXPECT_EQ(attributes(" a='1' a='2'", false), (V{"a=1", "a=2"}));
  // Without a blank between them the first two attributes count as one malformed piece: a single
  // "!" stands for both, and reading resumes at c.
  EXPECT_EQ(attributes(" a='1'b='2' c='3'", true), (V{"!", "c=3"}));
}

// The duplicate check looks each name up among those seen: it costs a few
// times the plain walk over the same attributes, not a walk over all the
// names before each one.
TEST(XmlPull, MillionAttributesWithDuplicateCheck) {
  std::string span;
  // Each name occurs twice, 500,000 places apart. The first half of the span is therefore all new
  // names and the second half all duplicates, with the table of seen names at its fullest.
  for (int i = 0; i < 1000000; ++i) span += " a" + std::to_string(i % 500000) + "='v'";
  size_t seen = 0, accepted = 0, rejected = 0;
  // Without the check every attribute is accepted, duplicates too. This walk sets the time that
  // the checked one is measured against.
  const auto plain = testing::thread_cpu_time_of([&] {
    XmlAttributeReader r(span, false);
    while (auto a = r.next()) seen += a->accepted;
  });
  const auto checked = testing::thread_cpu_time_of([&] {
    XmlAttributeReader r(span, true);
    while (auto a = r.next()) (a->accepted ? accepted : rejected)++;
  });
  EXPECT_EQ(seen, 1000000u);
  EXPECT_EQ(accepted, 500000u);
  EXPECT_EQ(rejected, 500000u);
  EXPECT_TRUE(testing::at_most_times(checked, 50, plain));
}

TEST(XmlPull, Unescape) {
  struct Case {
    const char* raw;
    std::optional<std::string> out;
  };
  // One bad reference fails the whole string and leaves no partial result. That covers names other
  // than the five predefined ones, a bare ampersand, references without digits, zero, surrogates,
  // values above 0x10FFFF and numbers too long for 64 bits.
  const Case cases[] = {
      {"a &amp; b &lt;&gt;&apos;&quot;", "a & b <>'\""},
      {"&#65;&#x42;&#x1F600;", "AB\xF0\x9F\x98\x80"},
      {"&nbsp;", std::nullopt},
      {"a & b", std::nullopt},
      {"&#;", std::nullopt},
      {"&#x;", std::nullopt},
      {"&#12a;", std::nullopt},
      {"&#0;", std::nullopt},
      {"&#xD800;", std::nullopt},
      {"&#x110000;", std::nullopt},
      {"&#99999999999999999999;", std::nullopt},
      {"plain", "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(xml_unescape(c.raw), c.out) << c.raw;
}

TEST(XmlPull, AttrTakesTheFirstExactName) {
  // The third pair is hidden behind the first for good, since the search stops at the first match.
  // Case matters: "name" finds the second pair and "NAME" finds none.
  const XmlAttributes pairs = {{"Name", "one"}, {"name", "two"}, {"Name", "three"}};
  EXPECT_EQ(attr(pairs, "Name"), "one");
  EXPECT_EQ(attr(pairs, "name"), "two");
  EXPECT_EQ(attr(pairs, "NAME"), std::nullopt);
}

// One list element with its path written out as names from the root down, so that expected lists
// can be given as plain braces and compared whole.
struct Flat {
  Names path;
  XmlAttributes attributes;
  std::string text;
  bool operator==(const Flat&) const = default;
};

std::vector<Flat> flat(std::string_view xml) {
  XmlElementList list = parse_xml_elements(xml);
  std::vector<Flat> out;
  for (size_t i = 0; i < list.size(); ++i) {
    // An element stores only its own name, so the path has to be built from the list and the
    // index. It cannot be had from the element alone.
    out.push_back({path_names(list, i), list[i].attributes, list[i].text});
  }
  return out;
}

TEST(XmlElements, PathsAttributesAndText) {
  using L = std::vector<Flat>;
  // Elements are listed in the order of their start tags, so a comes before b although its text
  // arrives only after b has closed.
  EXPECT_EQ(flat("<a x='1'><b>hi</b> there </a>"),
            (L{{{"a"}, {{"x", "1"}}, "there"}, {{"a", "b"}, {}, "hi"}}));
  EXPECT_EQ(flat("<a> x <b/> y </a>"), (L{{{"a"}, {}, "xy"}, {{"a", "b"}, {}, ""}}));
  // Unlike the tree, the list keeps namespace declarations as ordinary pairs: xmlns:p loses its
  // prefix and becomes p, while a plain xmlns keeps its name.
  EXPECT_EQ(flat("<p:Root xmlns:p='urn:x' xmlns='d' p:Attr='v'/>"),
            (L{{{"Root"}, {{"p", "urn:x"}, {"xmlns", "d"}, {"Attr", "v"}}, ""}}));
  // Only the part before the first colon is cut, so b:c and e:f keep their second one.
  EXPECT_EQ(flat("<a:b:c d:e:f='1'/>"), (L{{{"b:c"}, {{"e:f", "1"}}, ""}}));
  EXPECT_EQ(flat("<a>a &amp; b</a>"), (L{{{"a"}, {}, "a & b"}}));
  // A text piece with an unknown entity is dropped whole, and the piece before it stays.
  EXPECT_EQ(flat("<a>x<b/>a &nbsp; b</a>"), (L{{{"a"}, {}, "x"}, {{"a", "b"}, {}, ""}}));
  // An attribute value that cannot be unescaped is kept as an empty string. The tree keeps the raw
  // text in that case.
  EXPECT_EQ(flat("<a v='&nbsp;' w='&lt;'/>"), (L{{{"a"}, {{"v", ""}, {"w", "<"}}, ""}}));
  EXPECT_EQ(flat("<a><![CDATA[x]]></a>"), (L{{{"a"}, {}, ""}}));
  // Reading stops at the mismatched end tag without an error. What was listed before it is
  // returned, and c is lost.
  EXPECT_EQ(flat("<a><b></a><c/>"), (L{{{"a"}, {}, ""}, {{"a", "b"}, {}, ""}}));
  EXPECT_EQ(flat("pre<a/>mid<b/>post"), (L{{{"a"}, {}, ""}, {{"b"}, {}, ""}}));
  // Repeated and valueless attributes leave no trace here, whereas the tree keeps the repeated
  // ones.
  EXPECT_EQ(flat("<a x='1' x='2' y z='3'/>"), (L{{{"a"}, {{"x", "1"}, {"z", "3"}}, ""}}));
  // Unicode white space is trimmed: NBSP and ideographic space around the text.
  EXPECT_EQ(flat("<a>\xC2\xA0 t \xE3\x80\x80</a>"), (L{{{"a"}, {}, "t"}}));
  // Names through lossy UTF-8.
  EXPECT_EQ(flat("<\xFF/>"), (L{{{"\xEF\xBF\xBD"}, {}, ""}}));
  EXPECT_TRUE(flat("not xml").empty());
  EXPECT_TRUE(flat("").empty());
}

TEST(XmlElements, DepthLimitStopsAtThe65thTag) {
  // Puts depth levels with distinct names under a root and adds a sibling after it, which shows
  // whether reading went on past the inner elements.
  auto nested = [](int depth, const std::string& inner) {
    std::string xml;
    for (int i = 0; i < depth; ++i) xml += "<e" + std::to_string(i) + ">";
    xml += inner;
    for (int i = depth; i-- > 0;) xml += "</e" + std::to_string(i) + ">";
    return "<root>" + xml + "</root><after/>";
  };
  // root + 63 levels = 64 open; the 65th start tag ends the list, later
  // siblings of the outer elements included.
  XmlElementList deep = parse_xml_elements(nested(64, ""));
  EXPECT_EQ(deep.size(), 64u);
  // Depth counts from 1 at the root, so the last element kept stands exactly at the limit.
  EXPECT_EQ(deep.back().depth, 64u);
  // The depth test applies to empty-element tags too.
  EXPECT_EQ(parse_xml_elements(nested(63, "<x/>")).size(), 64u);
  // Here root and 62 levels make 63 open elements, so x is the 64th and is taken. Reading goes on
  // to the sibling: 63 + x + after = 65.
  EXPECT_EQ(parse_xml_elements(nested(62, "<x/>")).size(), 65u);
}

TEST(XmlElements, CountLimitKeeps100001Elements) {
  std::string xml = "<r>";
  for (int i = 0; i < 150000; ++i) xml += "<b/>";
  xml += "</r>";
  XmlElementList list = parse_xml_elements(xml);
  // The root and the first 100,000 children are kept. The rest is cut off without an error, so a
  // caller sees a shorter list and nothing else.
  EXPECT_EQ(list.size(), 100001u);
}

// The bytes of text the list holds: names, texts and attributes.
size_t stored_bytes(const XmlElementList& list) {
  // Counts the lengths in use, not reserved capacity, so the sum is exact and can be tested for
  // equality.
  size_t n = 0;
  for (const XmlPathElement& e : list) {
    n += e.name.size() + e.text.size();
    for (const auto& [name, value] : e.attributes) n += name.size() + value.size();
  }
  return n;
}

TEST(XmlElements, LongRootNameIsStoredOnce) {
  // Each child keeps its own name and its parent's index, not a copy of the
  // 3 MB root name; the paths still read the same.
  auto document = [](const std::string& root) {
    std::string xml = "<" + root + ">";
    for (int i = 0; i < 150000; ++i) xml += "<b/>";
    return xml + "</" + root + ">";
  };
  const std::string n(3000000, 'A');
  const std::string xml = document(n);
  // The same document with a one-byte root name gives the reference time, leaving the length of
  // the name as the only difference.
  const std::string short_root = document("A");
  XmlElementList list;
  const auto reference =
      testing::thread_cpu_time_of([&] { list = parse_xml_elements(short_root); });
  const auto took = testing::thread_cpu_time_of([&] { list = parse_xml_elements(xml); });
  ASSERT_EQ(list.size(), 100001u);
  // The long name counts once and each of the 100,000 children adds one byte for "b". With full
  // paths in every child the sum would be about 300 GB.
  EXPECT_EQ(stored_bytes(list), n.size() + 100000);
  EXPECT_TRUE(testing::at_most_times(took, 10, reference));
  EXPECT_EQ(path_names(list, 5), (Names{n, "b"}));
  EXPECT_TRUE(path_contains(xml_path(list, 100000), n));
}

TEST(XmlElements, Predicates) {
  XmlElementList l = parse_xml_elements(
      "<Package><Capabilities><rescap:Capability/><DeviceCapability/><Other/></Capabilities>"
      "<Capability/><PackageDependency/><PackageDependencyX/><packagedependency/>"
      "<FileType></FileType><FileType> </FileType><FileType>.x</FileType></Package>");
  // The checks below address elements by position in start tag order: Capabilities is 1 with its
  // children at 2 to 4, the capability outside it is 5 and the FileType elements are 9 to 11.
  ASSERT_EQ(l.size(), 12u);
  // path_contains looks at ancestors only.
  EXPECT_FALSE(path_contains(xml_path(l, 1), "Capabilities"));
  EXPECT_TRUE(path_contains(xml_path(l, 2), "Capabilities"));
  EXPECT_TRUE(path_contains(xml_path(l, 2), "Package"));
  EXPECT_FALSE(path_contains(xml_path(l, 0), "Package"));
  EXPECT_FALSE(path_contains(XmlPath{}, "Package"));

  // Only 2 and 3 qualify. Other has the wrong name, and 5 has the right name but no Capabilities
  // above it.
  const bool capability[] = {false, false, true, true, false, false, false, false, false};
  for (size_t i = 0; i < 9; ++i)
    EXPECT_EQ(is_capability_element(xml_path(l, i)), capability[i]) << i;
  // The whole name must match, case included: a longer name and a lower-case one are both refused,
  // and so is an empty path.
  EXPECT_TRUE(is_package_dependency(xml_path(l, 6)));
  EXPECT_FALSE(is_package_dependency(xml_path(l, 7)));
  EXPECT_FALSE(is_package_dependency(xml_path(l, 8)));
  EXPECT_FALSE(is_package_dependency(XmlPath{}));
  // The text is stored trimmed, so a blank-only FileType has empty text; a
  // hand-made element with a blank text counts.
  EXPECT_FALSE(is_file_type_with_text(l[9]));
  EXPECT_FALSE(is_file_type_with_text(l[10]));
  EXPECT_TRUE(is_file_type_with_text(l[11]));
  XmlPathElement blank;
  blank.name = "FileType";
  blank.text = " ";
  EXPECT_TRUE(is_file_type_with_text(blank));

  // The result is the index one past the last descendant: Capabilities at 1 has children up to 4,
  // so 5. For the root it is the size of the list, and for a leaf its own index plus 1.
  EXPECT_EQ(xml_subtree_end(l, 1), 5u);
  EXPECT_EQ(xml_subtree_end(l, 0), 12u);
  EXPECT_EQ(xml_subtree_end(l, 5), 6u);
}

TEST(XmlElements, AttributePairs) {
  // Duplicates are found on the name as written, before the prefix is cut. So uap:Name and Name
  // both stay and read as Name, while the second plain Name is dropped. Values come back
  // unescaped.
  EXPECT_EQ(xml_attribute_pairs(" xmlns:uap='u' uap:Name=\"n\" bad Name='&#x41;' Name='again'"),
            (XmlAttributes{{"uap", "u"}, {"Name", "n"}, {"Name", "A"}}));
}

}  // namespace
}  // namespace tarnsight
