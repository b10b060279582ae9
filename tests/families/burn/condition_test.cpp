// The Burn condition language: tokens, values, comparisons and verdicts.
#include "families/burn/condition.h"

#include <gtest/gtest.h>

#include "support/cpu_time.h"

namespace tarnsight {
namespace {

using burn::BurnValue;

// A name missing from this map is unknown until run time, while one holding none() is known to
// have no value. The tests depend on that difference: VersionNT64, X and Y are left out on
// purpose, so conditions that turn on them answer "depends on".
burn::VariableEnvironment environment() {
  burn::VariableEnvironment env;
  env["Text"] = BurnValue::of_string("some text");
  env["Empty"] = BurnValue::of_string("");
  env["NoValue"] = BurnValue::none();
  env["Other"] = BurnValue::none();
  env["Zero"] = BurnValue::of_number(0);
  env["Flag"] = BurnValue::of_number(1);
  env["Ver"] = BurnValue::of_version({1, 2});
  env["WixBundleAction"] = BurnValue::of_number(5);
  env["WixBundleInstalled"] = BurnValue::of_number(0);
  return env;
}

TEST(BurnCondition, Verdicts) {
  // An unknown name matters only if the known side leaves the answer open. Text is true, so
  // "VersionNT64 OR Text" installs; Flag is 1, so "VersionNT64 AND Flag = 2" is skipped. NoValue
  // and Other are known to be empty, so they compare as equal instead of unknown.
  const burn::VariableEnvironment env = environment();
  // On integers, >< tests shared bits, << the high word and >> the low word: 1077 is odd and so
  // shares bit 1; 196608 is 3 × 65536, with high word 3; 65539 is 65536 + 3, with low word 3. On
  // strings the same operators mean contains, starts with and ends with, and a leading ~ ignores
  // case. On versions they give no answer, so the verdict names the operator.
  const std::pair<const char*, const char*> cases[] = {
      {"", "installs"},
      {" \t ", "installs"},
      {"VersionNT64", "depends on VersionNT64"},
      {"VersionNT64 OR Text", "installs"},
      {"VersionNT64 AND Flag = 2", "skipped"},
      {"NOT NoValue", "installs"},
      {"NoValue = Other", "installs"},
      {"NoValue <> Other", "skipped"},
      {"NoValue = \"\"", "installs"},
      {"X AND Y OR X", "depends on X, Y"},
      {"X = X", "depends on X, X"},
      {"Flag = Y", "depends on Y"},
      {"\"10\" > \"9\"", "installs"},
      {"\"10a\" > \"9a\"", "skipped"},
      {"\" 5 \" = 5", "installs"},
      {"\"ABC\" ~= \"abc\"", "installs"},
      {"\"ABC\" = \"abc\"", "skipped"},
      {"\"ΣΑΣ\" ~= \"σας\"", "installs"},
      {"\"long text\" >< \"g t\"", "installs"},
      {"\"long text\" << \"lon\"", "installs"},
      {"\"long text\" >> \"ext\"", "installs"},
      {"\"long text\" ~>> \"EXT\"", "installs"},
      {"1077 >< 1", "installs"},
      {"196608 << 3", "installs"},
      {"65539 >> 3", "installs"},
      {"v1.2 = \"1.2.0\"", "installs"},
      {"v1.2 < \"v1.10\"", "installs"},
      {"Ver = v1.2.0.0", "installs"},
      {"v1.2 <> \"letters\"", "skipped"},
      {"v1.2 = \"letters\"", "skipped"},
      {"v1.2 >< 1", "depends on operator ><"},
      {"v1.2 ~<< 1", "depends on operator ~<<"},
      {"v99999999999999999999.1 = v0.1", "installs"},
      {"WixBundleAction = 5", "installs"},
      {"WixBundleInstalled", "skipped"},
      {"NOT WixBundleInstalled", "installs"},
      {"Zero OR Empty", "skipped"},
      {"-1", "installs"},
      {"\"0\"", "installs"},
      {"not Zero and (Flag or X)", "installs"},
      {"NOT NOT Flag", "installs"},
      {"A B", "can't evaluate (unexpected trailing tokens in condition 'A B')"},
      {"(A) = 1", "can't evaluate (unexpected trailing tokens in condition '(A) = 1')"},
      {"Flag = 1 = 1", "can't evaluate (unexpected trailing tokens in condition 'Flag = 1 = 1')"},
      {"(Flag", "can't evaluate (missing ')')"},
      {"Flag =", "can't evaluate (unexpected end of condition)"},
      {"= Flag", "can't evaluate (unexpected Op(\"=\"))"},
      {"Flag = (1)", "can't evaluate (unexpected LParen)"},
      {"Flag = NOT 1", "can't evaluate (unexpected Not)"},
      {"Flag OR", "can't evaluate (unexpected end of condition)"},
      {"Flag OR )", "can't evaluate (unexpected RParen)"},
      {"Flag AND AND", "can't evaluate (unexpected And)"},
      {"Flag == 1", "can't evaluate (unknown operator ==)"},
      {"Flag =~ 1", "can't evaluate (unknown operator =~)"},
      {"Flag <<< 1", "can't evaluate (unknown operator <<<)"},
      {"\"open", "can't evaluate (unterminated string)"},
      {"Flag & 1", "can't evaluate (unexpected '&')"},
      {"99999999999999999999", "can't evaluate (bad number 99999999999999999999)"},
      {"000000000000000000000000001 = 1", "installs"},
      {"-9223372036854775808 < 0", "installs"},
      {"Flag-1", "can't evaluate (unexpected trailing tokens in condition 'Flag-1')"},
      {"Flag\u00A0=\u30001", "installs"},
      {"AND.x", "depends on AND.x"},
      {"v", "depends on v"},
      {"v1.", "depends on v1."},
      {"v1a", "depends on v1a"},
      {"version", "depends on version"},
      {"Flag OR Y", "installs"},
      {"Y OR X AND Z", "depends on Y, X, Z"},
  };
  // Two strings that both read as integers are compared as numbers, so "10" > "9" holds, while
  // "10a" > "9a" compares text and fails on the first character. Missing version parts count as
  // zero, making v1.2 equal to 1.2.0. A string that is no version makes both = and <> false. A
  // version part too large for 64 bits becomes 0.
  for (const auto& [condition, verdict] : cases) {
    // Comparisons take plain operands and don't chain, so "(A) = 1" and "Flag = 1 = 1" leave
    // tokens over, and an error is reported even where the part before it is valid. AND and OR
    // merge their unknown names without duplicates, so "X AND Y OR X" gives X, Y, whereas "X = X"
    // lists X twice.
    EXPECT_EQ(burn::default_install_verdict(condition, env), verdict) << condition;
  }
  // A missing condition gives the same verdict as an empty or blank one.
  EXPECT_EQ(burn::default_install_verdict(std::nullopt, env), "installs");
}

TEST(BurnCondition, DeepNestingIsRefused) {
  const burn::VariableEnvironment env = environment();
  auto nested = [](size_t levels, const char* open) {
    std::string s;
    for (size_t i = 0; i < levels; ++i) s += open;
    s += "Flag";
    // NOT needs no closing counterpart; parentheses get as many closers as openers, so depth is
    // the only possible cause of a refusal.
    if (std::string(open) == "(") s += std::string(levels, ')');
    return s;
  };
  // 256 levels is the deepest nesting accepted, for parentheses and for NOT alike; 257 is the
  // first refused.
  EXPECT_EQ(burn::default_install_verdict(nested(256, "("), env), "installs");
  EXPECT_EQ(burn::default_install_verdict(nested(256, "NOT "), env), "installs");
  EXPECT_EQ(burn::default_install_verdict(nested(257, "("), env),
            "can't evaluate (condition nested too deeply)");
  EXPECT_EQ(burn::default_install_verdict(nested(257, "NOT "), env),
            "can't evaluate (condition nested too deeply)");
  // A long flat condition costs in proportion to its terms, and a deep one is
  // refused for no more than a flat one of its size costs.
  auto flat = [](int terms) {
    std::string s = "Flag";
    for (int i = 0; i < terms; ++i) s += " AND Flag";
    return s;
  };
  // No closing parentheses are added for this opener. The verdict is still the depth error, so the
  // limit stops the parser before it could reach the missing ')'.
  const std::string deep = nested(100000, "NOT (");
  // 100000 / 32 is 3125 terms, which gives the factor of 32 used in the growth check below.
  const std::string few = flat(100000 / 32), many = flat(100000);
  std::string verdicts[3];
  // The verdicts are kept and checked after the timing, so the cost of the assertions stays out of
  // the measurement.
  const auto small =
      testing::thread_cpu_time_of([&] { verdicts[0] = burn::default_install_verdict(few, env); });
  const auto large =
      testing::thread_cpu_time_of([&] { verdicts[1] = burn::default_install_verdict(many, env); });
  const auto refused =
      testing::thread_cpu_time_of([&] { verdicts[2] = burn::default_install_verdict(deep, env); });
  EXPECT_EQ(verdicts[0], "installs");
  EXPECT_EQ(verdicts[1], "installs");
  EXPECT_EQ(verdicts[2], "can't evaluate (condition nested too deeply)");
  EXPECT_TRUE(testing::grows_linearly(large, small, 32));
  // The deep text has about 500,000 characters against about 900,000 for the long flat one, and
  // may take up to five times the flat one's CPU time.
  EXPECT_TRUE(testing::at_most_times(refused, 5, large));
}

TEST(BurnCondition, Tokens) {
  // One token of each kind: the keywords and the version prefix are accepted in any case, and "-5"
  // is a single number, not an operator and a number.
  auto tokens = burn::tokenize_condition("Ab.c_1 -5 \"s\" V1.20 ~<> ( ) and Or nOt");
  ASSERT_TRUE(tokens);
  using K = burn::BurnToken::Kind;
  std::vector<K> kinds;
  for (const auto& t : *tokens) kinds.push_back(t.kind);
  EXPECT_EQ(kinds, (std::vector<K>{K::Ident, K::Num, K::Str, K::Ver, K::Op, K::LParen, K::RParen,
                                   K::And, K::Or, K::Not}));
  EXPECT_EQ((*tokens)[0].text, "Ab.c_1");
  EXPECT_EQ((*tokens)[1].number, -5);
  EXPECT_EQ((*tokens)[3].parts, (std::vector<uint64_t>{1, 20}));
  EXPECT_EQ((*tokens)[4].text, "~<>");
  // For a parenthesis the kind alone decides equality, so the stray text and number don't matter.
  // Identifiers compare their text with case.
  EXPECT_TRUE(burn::burn_tokens_equal((*tokens)[5], burn::BurnToken{K::LParen, "x", 1, {}}));
  EXPECT_FALSE(burn::burn_tokens_equal((*tokens)[0], burn::BurnToken{K::Ident, "ab.c_1", 0, {}}));
  // Letters and numbers beyond ASCII make names.
  auto greek = burn::tokenize_condition("Ωmega٣ = 1");
  ASSERT_TRUE(greek);
  EXPECT_EQ((*greek)[0].text, "Ωmega٣");

  // The lenient reading: the empty part, the letter and the number beyond 64 bits each become 0,
  // and "+2" is read as 2.
  EXPECT_EQ(burn::parse_version_parts("1..+2.x.99999999999999999999"),
            (std::vector<uint64_t>{1, 0, 2, 0, 0}));
  // Names keep the order of their first appearance, and repeats from the second list are dropped.
  EXPECT_EQ(burn::merge_reasons({"a", "b"}, {"b", "c", "a"}),
            (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(burn::integer_text(-12), "-12");
  // A negative number is converted to unsigned, so -1 wraps to the largest 64-bit value.
  EXPECT_EQ(burn::operand_as_version(BurnValue::of_number(-1)),
            (std::vector<uint64_t>{UINT64_MAX}));
  // Surrounding blanks and both prefix letters are removed before the parts are read.
  EXPECT_EQ(burn::operand_as_version(BurnValue::of_string(" vV1.+2 ")),
            (std::vector<uint64_t>{1, 2}));
  // Stricter than parse_version_parts: an empty part makes the operand no version at all instead
  // of a zero.
  EXPECT_EQ(burn::operand_as_version(BurnValue::of_string("1..2")), std::nullopt);
  EXPECT_EQ(burn::operand_as_integer(BurnValue::of_string(" +42 ")), 42);
  EXPECT_EQ(burn::operand_as_integer(BurnValue::of_version({1})), std::nullopt);
}

TEST(BurnCondition, Environment) {
  // The document packs the edge cases together: blanks around a number, a number that doesn't
  // parse, a repeated Id, a variable without a value, one without an Id, one that a search writes,
  // and one that uses a built-in name.
  const XmlDocument root =
      parse_xml_document(
          R"(<M><Variable Id="Num" Value=" 12 " Type="Numeric"/><Variable Id="Bad" Value="1x" Type="numeric"/>)"
          R"(<Variable Id="Ver" Value="vV2.5" Type="version"/><Variable Id="Str" Value=" keep "/>)"
          R"(<Variable Id="Fmt" Value="a"/><Variable Id="Fmt" Value="[Other]"/><Variable Id="None"/>)"
          R"(<Variable Id="Searched" Value="1"/><Variable Value="no id"/><Variable Id="WixBundleAction" Value="9"/>)"
          R"(<RegistrySearch Variable="Searched"/><FileSearch/></M>)")
          .value();
  // The lists point into root.children, so root must outlive them and stay unchanged.
  std::vector<const XmlElement*> variables, searches;
  for (const XmlElement& e : root.children)
    (e.name == "Variable" ? variables : searches).push_back(&e);
  // The FileSearch has no Variable attribute and so adds no name.
  EXPECT_EQ(burn::searched_variable_names(searches), (std::set<std::string>{"Searched"}));
  // The last argument selects the install action's number: false gives 5, true gives 6.
  const auto env = burn::build_variable_environment(variables, searches, false);
  EXPECT_EQ(env.at("Num").number, 12);
  // "1x" is no number, so the variable stays present without a value. It is thereby known to be
  // empty, not unknown.
  EXPECT_EQ(env.at("Bad").kind, BurnValue::Kind::None);
  EXPECT_EQ(env.at("Ver").parts, (std::vector<uint64_t>{2, 5}));
  // A string keeps its blanks, whereas the numeric " 12 " above is trimmed to 12.
  EXPECT_EQ(env.at("Str").text, " keep ");
  EXPECT_EQ(env.at("Fmt").text, "a");
  EXPECT_EQ(env.at("None").kind, BurnValue::Kind::None);
  // The declared value 1 is dropped because a search can replace it at run time. Being absent is
  // what makes a condition on it answer "depends on Searched".
  EXPECT_FALSE(env.contains("Searched"));
  // The built-in value replaces the 9 declared in the document.
  EXPECT_EQ(env.at("WixBundleAction").number, 5);
  EXPECT_EQ(env.at("WixBundleInstalled").number, 0);
  EXPECT_EQ(
      burn::build_variable_environment(variables, searches, true).at("WixBundleAction").number, 6);
  EXPECT_EQ(burn::default_install_verdict("Searched", env), "depends on Searched");
}

}  // namespace
}  // namespace tarnsight
