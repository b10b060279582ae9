/*
 * Checks how certificate names become text, using certificates made by make_cert.
 * simple_display_name picks one attribute value by priority, from the subject or the issuer, while
 * name_line writes out the whole name. Both are held to 511 UTF-16 units. One key serves a whole
 * table of cases because the names do not depend on it.
 */
#include "formats/authenticode/x509_name.h"

#include <gtest/gtest.h>

#include "sig_certs.h"

namespace tarnsight {
namespace {

using testing::CertSpec;

// spec is filled in member order, so the fourth item in its braces is the alternative name. A want
// of nullopt means that no name is found.
struct NameCase {
  const char* what;
  CertSpec spec;
  std::optional<std::string> want;
};

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(SimpleDisplayName, PicksTheFirstFittingAttribute) {
  const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
  // The expected order is CN, OU, O, emailAddress, an e-mail alternative name, then the first
  // attribute. The cut counts UTF-16 units: 510 x's plus the two-unit smile make 512, so the smile
  // goes entirely and 510 remain, while 509 plus 2 is exactly 511 and stays whole.
  NameCase cases[] = {
      {"common name wins over earlier fields",
       {{{"O", "Org"}, {"OU", "Unit"}, {"CN", "Common"}, {"CN", "Second"}}},
       "Common"},
      {"unit before organisation", {{{"O", "Org"}, {"OU", "Unit"}}}, "Unit"},
      {"organisation before e-mail", {{{"emailAddress", "a@b.c"}, {"O", "Org"}}}, "Org"},
      {"e-mail attribute", {{{"C", "DE"}, {"emailAddress", "a@b.c"}}}, "a@b.c"},
      {"alternative name e-mail",
       {{{"C", "DE"}}, "", "", "email:alt@example.com"},
       "alt@example.com"},
      {"first attribute otherwise", {{{"L", "Town"}, {"C", "DE"}}}, "Town"},
      {"no name at all", {{}}, std::nullopt},
      {"cut at 511 units", {{{"CN", repeat("x", 600)}}}, repeat("x", 511)},
      {"pair not split", {{{"CN", repeat("x", 510) + smile}}}, repeat("x", 510)},
      {"pair kept when it fits", {{{"CN", repeat("x", 509) + smile}}}, repeat("x", 509) + smile},
  };
  auto key = testing::make_key();
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto cert = testing::make_cert(c.spec, key.get(), nullptr, nullptr);
    ASSERT_TRUE(cert);
    EXPECT_EQ(simple_display_name(cert.get(), false), c.want);
  }
}

TEST(SimpleDisplayName, IssuerFlagReadsTheIssuerName) {
  auto root_key = testing::make_key();
  auto leaf_key = testing::make_key();
  // The root has no CN, so reading the issuer must fall back to its O.
  auto root = testing::make_cert({{{"O", "Issuing Org"}}, "critical,CA:TRUE"}, root_key.get(),
                                 nullptr, nullptr);
  auto leaf = testing::make_cert({{{"CN", "Leaf"}}}, leaf_key.get(), root.get(), root_key.get());
  EXPECT_EQ(simple_display_name(leaf.get(), false), "Leaf");
  EXPECT_EQ(simple_display_name(leaf.get(), true), "Issuing Org");
}

// The limit covers the field name as well: "CN=" takes 3 units, which leaves 508 of the 100000
// x's. An empty name gives an empty string here, where simple_display_name gives nullopt.
TEST(NameLine, MostSpecificPartFirstWithItsCharactersKept) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> subject;
    std::string want;
  } cases[] = {
      {"reversed, short field names",
       {{"C", "ZA"}, {"ST", "Western Cape"}, {"O", "Thawte"}, {"CN", "Thawte Timestamping CA"}},
       "CN=Thawte Timestamping CA, O=Thawte, ST=Western Cape, C=ZA"},
      {"UTF-8 kept",
       {{"CN", "Zertifizierungsstelle f\xC3\xBCr Tests"}},
       "CN=Zertifizierungsstelle f\xC3\xBCr Tests"},
      {"separators and control characters escaped",
       {{"CN", "Root, \"Quoted\"\nLine"}},
       "CN=Root\\, \\\"Quoted\\\"\\0ALine"},
      {"empty name", {}, ""},
      {"cut at 511 units", {{"CN", repeat("x", 100000)}}, "CN=" + repeat("x", 508)},
  };
  auto key = testing::make_key();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CertSpec spec;
    spec.subject = c.subject;
    auto cert = testing::make_cert(spec, key.get(), nullptr, nullptr);
    ASSERT_TRUE(cert);
    EXPECT_EQ(name_line(X509_get_subject_name(cert.get())), c.want);
  }
}

}  // namespace
}  // namespace tarnsight
