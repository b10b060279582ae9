// The Burn engine's condition language, judged once per chain package for a
// default install: the manifest's own variable defaults, a fresh install,
// nothing known about the machine. A condition text and an environment in, a
// verdict text out.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/expected.h"
#include "formats/xml/tree.h"

namespace tarnsight::burn {

struct BurnToken {
  enum class Kind : uint8_t { Ident, Num, Str, Ver, Op, LParen, RParen, And, Or, Not };
  Kind kind = Kind::Ident;
  std::string text;             // Ident, Str, Op
  int64_t number = 0;           // Num
  std::vector<uint64_t> parts;  // Ver
};

struct BurnValue {
  enum class Kind : uint8_t { Number, String, Version, None };
  Kind kind = Kind::None;
  int64_t number = 0;
  std::string text;
  std::vector<uint64_t> parts;

  static BurnValue of_number(int64_t n) { return {Kind::Number, n, {}, {}}; }
  static BurnValue of_string(std::string s) { return {Kind::String, 0, std::move(s), {}}; }
  static BurnValue of_version(std::vector<uint64_t> p) {
    return {Kind::Version, 0, {}, std::move(p)};
  }
  static BurnValue none() { return {}; }
};

// An unknown variable, by its name as the condition writes it.
struct UnknownVariable {
  std::string name;
};
using BurnOperand = std::variant<BurnValue, UnknownVariable>;

struct BurnTruth {
  enum class State : uint8_t { True, False, Unknown };
  State state = State::False;
  std::vector<std::string> reasons;  // for Unknown

  static BurnTruth of(bool b) { return {b ? State::True : State::False, {}}; }
  static BurnTruth unknown(std::vector<std::string> r) { return {State::Unknown, std::move(r)}; }
};

// What the manifest fixes before the bundle runs; read-only once built.
using VariableEnvironment = std::map<std::string, BurnValue, std::less<>>;

std::set<std::string> searched_variable_names(const std::vector<const XmlElement*>& searches);
VariableEnvironment build_variable_environment(const std::vector<const XmlElement*>& variables,
                                               const std::vector<const XmlElement*>& searches,
                                               bool v4_schema);

// "installs", "skipped", "depends on {}" or "can't evaluate ({})".
std::string default_install_verdict(std::optional<std::string_view> condition,
                                    const VariableEnvironment& environment);

Expected<std::vector<BurnToken>, std::string> tokenize_condition(std::string_view text);

struct ConditionParser {
  const std::vector<BurnToken>& tokens;
  const VariableEnvironment& environment;
  size_t position = 0;
  size_t nesting = 0;  // NOT and "(" levels open
};

Expected<BurnTruth, std::string> parse_or(ConditionParser& p);
Expected<BurnTruth, std::string> parse_and(ConditionParser& p);
Expected<BurnTruth, std::string> parse_unary(ConditionParser& p);
Expected<BurnOperand, std::string> parse_operand(ConditionParser& p);
std::optional<BurnToken> peek_token(const ConditionParser& p);

bool burn_tokens_equal(const BurnToken& a, const BurnToken& b);
std::vector<std::string> merge_reasons(std::vector<std::string> first,
                                       const std::vector<std::string>& second);
std::optional<int64_t> operand_as_integer(const BurnValue& value);
std::optional<std::vector<uint64_t>> operand_as_version(const BurnValue& value);
std::vector<uint64_t> parse_version_parts(std::string_view text);
std::vector<std::string> version_parts_text(const std::vector<uint64_t>& parts);
std::string integer_text(int64_t n);

}  // namespace tarnsight::burn
