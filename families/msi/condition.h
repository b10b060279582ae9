// The MSI condition language, judged three-valued against one imagined run:
// a first-time install on 64-bit Windows 10/11 with the setup's defaults.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "families/msi/context.h"

namespace tarnsight::msi {

// Declares the path from the text of an MSI condition to a three-valued verdict: tagged tokens
// from the lexer, a variant for operands, and comparison and logic functions that return
// ConditionValue. In a token, kind decides which of the other fields carry meaning. Evaluation
// takes the MsiContext as const but changes its mutable bookkeeping, so two threads must not
// evaluate against one context without a lock.
struct ConditionToken {
  enum class Kind {
    open_paren,
    close_paren,
    not_,
    and_,
    or_,
    xor_,
    eqv,
    imp,
    comparison,
    literal,
    integer,
    name
  };
  Kind kind = Kind::open_paren;
  std::string text;               // comparison operator, literal text or name
  bool case_insensitive = false;  // comparison preceded by "~"
  int64_t value = 0;              // integer
  char prefix = 0;                // name: 0, '!', '$', '%', '&' or '?'
};

bool tokens_equal(const ConditionToken& a, const ConditionToken& b);

// None when the text holds something the language does not allow.
std::optional<std::vector<ConditionToken>> lex_condition(std::string_view text);

// Exactly one alternative is held at a time. A default-constructed operand is a PropertyValue with
// empty text, not Unknown, so code that means "cannot be known" has to say so explicitly.
struct ConditionOperand {
  struct PropertyValue {
    std::string text;
  };
  struct Literal {
    std::string text;
  };
  struct Integer {
    int64_t value;
  };
  struct Unknown {};
  struct Group {
    ConditionValue value;
  };
  std::variant<PropertyValue, Literal, Integer, Unknown, Group> v;
};

ConditionValue compare_operands(const ConditionOperand& left, std::string_view op,
                                bool case_insensitive, const ConditionOperand& right);
// None means the operand has no integer form, which callers must keep apart from the integer 0.
std::optional<int64_t> operand_as_int(const ConditionOperand& operand);

ConditionValue evaluate_condition(std::string_view text, const MsiContext& context);

bool unset_on_first_install(std::string_view name);
bool is_install_time_name(std::string_view name);  // ignores ASCII case
// The elements are views, so the text they point to must outlive the vector.
extern const std::vector<std::string_view> install_time_names;

struct ComponentWhen {
  std::optional<std::string> text;
  // Stays Unknown until a verdict is filled in, so a default-constructed value claims neither that
  // the component is installed nor that it is left out.
  ConditionValue installs = ConditionValue::Unknown;
};

ComponentWhen component_install_when(const MsiContext& context, std::string_view component);
std::string describe_condition(const MsiContext& context, std::string_view condition);
std::vector<std::string> condition_property_names(std::string_view condition);
std::string feature_title(const std::map<std::string, FeatureRow>& features,
                          std::string_view feature);
std::vector<std::string> checkbox_default_text(const MsiContext& context,
                                               const std::vector<std::string>& names);
std::optional<std::string> property_value_note(const MsiContext& context, std::string_view name);

// Three-valued logic.
ConditionValue condition_not(ConditionValue v);
ConditionValue condition_and(ConditionValue a, ConditionValue b);
ConditionValue condition_or(ConditionValue a, ConditionValue b);

}  // namespace tarnsight::msi
