/*
 * Judges a condition text against known variable values and returns a verdict text.
 * default_install_verdict drives the path: tokenize_condition splits the whole text, then
 * parse_or, parse_and, parse_unary and parse_operand descend over the tokens, evaluating as they
 * go instead of building a tree. They share one ConditionParser, whose position moves forward past
 * each token used. Truth has three states: a variable absent from the environment makes a result
 * Unknown and carries its name upward as a reason, unless the other side of an AND or OR settles
 * the answer. The environment must be built before judging and is only read afterwards.
 */
#include "families/burn/condition.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/case_fold.h"
#include "base/number_text.h"
#include "base/text.h"
#include "base/unicode_class.h"
#include "base/utf8.h"

namespace tarnsight::burn {

namespace {

using Kind = BurnToken::Kind;

// Levels of NOT and "(" open at once; one more is refused, so a hostile
// condition cannot exhaust the stack.
constexpr size_t kNestingLimit = 256;

// Nine base operators, each also with a leading "~" that asks for case folding. A run of operator
// characters must equal one entry in full, so "=~" is refused, not split.
constexpr std::array<std::string_view, 18> kOperators{
    "=",   "<>", ">",   ">=", "<",  "<=", "~=",  "~<>", "~>",
    "~>=", "~<", "~<=", "><", "<<", ">>", "~><", "~<<", "~>>"};

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_operator_char(char c) { return c == '<' || c == '>' || c == '=' || c == '~'; }

// A digit can't start a name, which keeps "5abc" from becoming a variable: it gives the number 5
// and then the name abc.
bool starts_name(char32_t c) {
  return is_ascii_letter(c) || c == '_' || (c >= 0x80 && is_unicode_letter_or_number(c));
}
bool continues_name(char32_t c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '.' ||
         (c >= 0x80 && is_unicode_letter_or_number(c));
}

// Used only to recognise keywords. Bytes outside a-z pass through unchanged, so UTF-8 sequences
// stay intact.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

// "v" or "V" and dot-separated, non-empty pieces of ASCII digits.
bool is_version_literal(std::string_view name) {
  // A lone "v" is too short and stays an ordinary variable name.
  if (name.size() < 2 || (name.front() != 'v' && name.front() != 'V')) return false;
  const std::string_view rest = name.substr(1);
  size_t start = 0;
  for (;;) {
    const size_t dot = rest.find('.', start);
    const std::string_view piece =
        rest.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // The empty test is needed because all_of accepts an empty range. With it, "v1." and "v1..2"
    // are not versions and end up as names.
    if (piece.empty() ||
        !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::string debug_form(const BurnToken& t) {
  switch (t.kind) {
    case Kind::LParen:
      return "LParen";
    case Kind::RParen:
      return "RParen";
    case Kind::And:
      return "And";
    case Kind::Or:
      return "Or";
    case Kind::Not:
      return "Not";
    case Kind::Op:
      return fmt::format("Op(\"{}\")", t.text);
    default:
      return "operand";  // never quoted: operands are always accepted
  }
}

// Removes a whole run of leading letters, so "vv1.2" also becomes "1.2".
std::string_view strip_leading_v(std::string_view s) {
  while (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
  return s;
}

BurnTruth truth_of(const BurnOperand& operand) {
  if (const auto* unknown = std::get_if<UnknownVariable>(&operand)) {
    return BurnTruth::unknown({unknown->name});
  }
  const BurnValue& v = std::get<BurnValue>(operand);
  switch (v.kind) {
    case BurnValue::Kind::Number:
      return BurnTruth::of(v.number != 0);
    case BurnValue::Kind::String:
      return BurnTruth::of(!v.text.empty());
    case BurnValue::Kind::Version:
      return BurnTruth::of(
          std::any_of(v.parts.begin(), v.parts.end(), [](uint64_t p) { return p; }));
    case BurnValue::Kind::None:
      break;
  }
  return BurnTruth::of(false);
}

// Unknown stays Unknown under NOT and keeps its reasons.
BurnTruth negate(BurnTruth t) {
  if (t.state == BurnTruth::State::True) return BurnTruth::of(false);
  if (t.state == BurnTruth::State::False) return BurnTruth::of(true);
  return t;
}

// Three-valued AND. One False settles it even against an Unknown, so "0 AND X" with X unknown is
// False and X drops out of the reasons.
BurnTruth both(BurnTruth a, const BurnTruth& b) {
  using S = BurnTruth::State;
  if (a.state == S::False || b.state == S::False) return BurnTruth::of(false);
  if (a.state == S::True && b.state == S::True) return BurnTruth::of(true);
  if (a.state == S::Unknown && b.state == S::Unknown) {
    return BurnTruth::unknown(merge_reasons(std::move(a.reasons), b.reasons));
  }
  // One side is True and the other Unknown here, so the Unknown side alone decides and its reasons
  // are kept.
  return a.state == S::Unknown ? a : b;
}

// Three-valued OR, the mirror of both: one True settles it, so "1 OR X" is True whatever X is.
BurnTruth either(BurnTruth a, const BurnTruth& b) {
  using S = BurnTruth::State;
  if (a.state == S::True || b.state == S::True) return BurnTruth::of(true);
  if (a.state == S::False && b.state == S::False) return BurnTruth::of(false);
  if (a.state == S::Unknown && b.state == S::Unknown) {
    return BurnTruth::unknown(merge_reasons(std::move(a.reasons), b.reasons));
  }
  return a.state == S::Unknown ? a : b;
}

// -1, 0 or 1.
template <typename T>
int order_of(const T& a, const T& b) {
  // Needs only operator<, so the same code orders integers, strings and part lists, the last two
  // lexicographically.
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Expects an operator without its "~". compare handles "><", "<<" and ">>" itself first, which
// leaves ">=" as the one case for the final line.
BurnTruth apply_order(std::string_view base, int order) {
  if (base == "=") return BurnTruth::of(order == 0);
  if (base == "<>") return BurnTruth::of(order != 0);
  if (base == "<") return BurnTruth::of(order < 0);
  if (base == ">") return BurnTruth::of(order > 0);
  if (base == "<=") return BurnTruth::of(order <= 0);
  return BurnTruth::of(order >= 0);  // ">="
}

// A version has no text here; compare has already returned for versions before it calls this.
std::string text_of(const BurnValue& v) {
  return v.kind == BurnValue::Kind::Number ? integer_text(v.number) : v.text;
}

// The order of the steps sets the meaning: unknowns first, then missing values, then integers,
// versions and last plain text. Because integers come before text, the strings "10" and "9"
// compare as numbers and "10" is the greater, though as text it would be the smaller.
BurnTruth compare(const BurnOperand& left, std::string_view op, const BurnOperand& right) {
  const bool folded = op.starts_with('~');
  const std::string_view base = folded ? op.substr(1) : op;
  const auto* lu = std::get_if<UnknownVariable>(&left);
  const auto* ru = std::get_if<UnknownVariable>(&right);
  if (lu) {
    std::vector<std::string> reasons{lu->name};
    if (ru) reasons.push_back(ru->name);
    return BurnTruth::unknown(std::move(reasons));
  }
  if (ru) return BurnTruth::unknown({ru->name});
  BurnValue l = std::get<BurnValue>(left);
  BurnValue r = std::get<BurnValue>(right);
  // Two missing values are equal but have no order: "=" and "~=" hold, while even "<=" and ">="
  // are False.
  if (l.kind == BurnValue::Kind::None && r.kind == BurnValue::Kind::None) {
    return BurnTruth::of(op == "=" || op == "~=");
  }
  // A single missing value takes part as the empty string.
  if (l.kind == BurnValue::Kind::None) l = BurnValue::of_string("");
  if (r.kind == BurnValue::Kind::None) r = BurnValue::of_string("");

  // Quoted digits count as integers too. From here on the branch looks at base, so "~" changes
  // nothing for numbers.
  const std::optional<int64_t> li = operand_as_integer(l), ri = operand_as_integer(r);
  if (li && ri) {
    // On integers the three special operators test bits: "><" for any common bit, "<<" for the
    // high and ">>" for the low 16 bits of the lower 32. With 327682 (5 * 65536 + 2) on the left,
    // "<< 5" and ">> 2" both hold.
    if (base == "><") return BurnTruth::of((*li & *ri) != 0);
    if (base == "<<") {
      return BurnTruth::of(*ri ==
                           static_cast<int64_t>((static_cast<uint64_t>(*li) & 0xFFFFFFFF) >> 16));
    }
    if (base == ">>") return BurnTruth::of(*ri == (*li & 0xFFFF));
    return apply_order(base, order_of(*li, *ri));
  }
  // One version operand is enough to make this a version comparison; the other side is converted
  // if it can be.
  if (l.kind == BurnValue::Kind::Version || r.kind == BurnValue::Kind::Version) {
    std::optional<std::vector<uint64_t>> lv = operand_as_version(l), rv = operand_as_version(r);
    // A side that can't be read as a version makes the result False for every operator, "<>"
    // included.
    if (!lv || !rv) return BurnTruth::of(false);
    // Pads the shorter list with zeros so that v1.2 equals v1.2.0. Without this the lexicographic
    // order would put the shorter list first.
    const size_t n = std::max(lv->size(), rv->size());
    lv->resize(n, 0);
    rv->resize(n, 0);
    if (base == "><" || base == "<<" || base == ">>") {
      // These operators get no answer on versions. The operator stands in as the reason, so the
      // verdict reads "depends on operator ><".
      return BurnTruth::unknown({fmt::format("operator {}", op)});
    }
    return apply_order(base, order_of(*lv, *rv));
  }
  std::string lt = text_of(l), rt = text_of(r);
  if (folded) {
    lt = unicode_lower(lt);
    rt = unicode_lower(rt);
  }
  // On text the same operators mean contains, starts with and ends with. An empty right side
  // satisfies all three.
  if (base == "><") return BurnTruth::of(lt.find(rt) != std::string::npos);
  if (base == "<<") return BurnTruth::of(lt.starts_with(rt));
  if (base == ">>") return BurnTruth::of(lt.ends_with(rt));
  return apply_order(base, order_of(lt, rt));
}

// The bounds check lets the parser probe for a token at the end of the condition.
bool next_is(const ConditionParser& p, Kind kind) {
  return p.position < p.tokens.size() && p.tokens[p.position].kind == kind;
}

}  // namespace

// A variable that a search writes to can't be judged from its default, so its name is collected
// here to keep it out of the environment. Searches without a Variable attribute add nothing.
std::set<std::string> searched_variable_names(const std::vector<const XmlElement*>& searches) {
  std::set<std::string> names;
  for (const XmlElement* s : searches) {
    if (auto v = attr(s->attributes, "Variable")) names.insert(std::move(*v));
  }
  return names;
}

// Two kinds of absence must stay apart: a name left out of the map is unknown and makes verdicts
// depend on it, while a name mapped to none() is known to have no value and counts as false.
VariableEnvironment build_variable_environment(const std::vector<const XmlElement*>& variables,
                                               const std::vector<const XmlElement*>& searches,
                                               bool v4_schema) {
  const std::set<std::string> searched = searched_variable_names(searches);
  VariableEnvironment env;
  for (const XmlElement* v : variables) {
    const std::optional<std::string> id = attr(v->attributes, "Id");
    if (!id || searched.contains(*id)) continue;
    const std::optional<std::string> value = attr(v->attributes, "Value");
    std::string type = attr(v->attributes, "Type").value_or("string");
    for (char& c : type) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    if (!value) {
      env[*id] = BurnValue::none();
      continue;
    }
    if (value->find('[') != std::string::npos) continue;  // formatted at run time
    if (type == "numeric") {
      // Text that isn't a number leaves the variable known but without a value, not unknown.
      const std::optional<int64_t> n = parse_decimal_i64(trim_text(*value));
      env[*id] = n ? BurnValue::of_number(*n) : BurnValue::none();
    } else if (type == "version") {
      env[*id] = BurnValue::of_version(parse_version_parts(strip_leading_v(*value)));
    } else {
      env[*id] = BurnValue::of_string(*value);
    }
  }
  // Set last, so these values replace any that the manifest declares under the same names and hold
  // even if a search targets them.
  env["WixBundleAction"] = BurnValue::of_number(v4_schema ? 6 : 5);
  env["WixBundleInstalled"] = BurnValue::of_number(0);
  return env;
}

// A missing or blank condition installs. Errors from the tokenizer and the parser become part of
// the verdict text instead of reaching the caller as failures.
std::string default_install_verdict(std::optional<std::string_view> condition,
                                    const VariableEnvironment& environment) {
  if (!condition || trim_text(*condition).empty()) return "installs";
  auto tokens = tokenize_condition(*condition);
  if (!tokens) return fmt::format("can't evaluate ({})", tokens.error());
  // The parser keeps references, so the tokens and the environment must outlive it.
  ConditionParser p{*tokens, environment};
  auto truth = parse_or(p);
  if (!truth) return fmt::format("can't evaluate ({})", truth.error());
  // parse_or stops at the first token it can't use without calling that an error. This check
  // catches what is left, such as the 2 in "1 2" or an extra ")".
  if (p.position != tokens->size()) {
    return fmt::format("can't evaluate (unexpected trailing tokens in condition '{}')", *condition);
  }
  switch (truth->state) {
    case BurnTruth::State::True:
      return "installs";
    case BurnTruth::State::False:
      return "skipped";
    case BurnTruth::State::Unknown:
      break;
  }
  return fmt::format("depends on {}", fmt::join(truth->reasons, ", "));
}

Expected<std::vector<BurnToken>, std::string> tokenize_condition(std::string_view text) {
  std::vector<BurnToken> out;
  size_t i = 0;
  while (i < text.size()) {
    // utf8_next moves i past the character just read, so start is kept to cut out the whole token
    // later.
    const size_t start = i;
    const char32_t c = utf8_next(text, i);
    if (is_unicode_white_space(c)) continue;
    if (c == '"') {
      // There is no escape for a quote: the string ends at the next one, and what lies between is
      // kept as written, spaces included.
      const size_t close = text.find('"', i);
      if (close == std::string_view::npos) return unexpected(std::string("unterminated string"));
      out.push_back({Kind::Str, std::string(text.substr(i, close - i)), 0, {}});
      i = close + 1;
      continue;
    }
    if (c == '(' || c == ')') {
      out.push_back({c == '(' ? Kind::LParen : Kind::RParen, {}, 0, {}});
      continue;
    }
    // The range test must come before the cast: U+013C cut down to one byte would look like "<".
    if (c < 0x80 && is_operator_char(static_cast<char>(c))) {
      while (i < text.size() && i - start < 3 && is_operator_char(text[i])) ++i;
      const std::string_view op = text.substr(start, i - start);
      if (std::find(kOperators.begin(), kOperators.end(), op) == kOperators.end()) {
        return unexpected(fmt::format("unknown operator {}", op));
      }
      out.push_back({Kind::Op, std::string(op), 0, {}});
      continue;
    }
    // A minus belongs to the number only when a digit follows directly. There is no subtraction,
    // so "5-3" gives the numbers 5 and -3, which the parser then rejects as trailing tokens.
    if (is_ascii_digit(c) || (c == '-' && i < text.size() && is_ascii_digit(text[i]))) {
      while (i < text.size() && is_ascii_digit(text[i])) ++i;
      const std::string_view digits = text.substr(start, i - start);
      const std::optional<int64_t> n = parse_decimal_i64(digits);
      if (!n) return unexpected(fmt::format("bad number {}", digits));
      out.push_back({Kind::Num, {}, *n, {}});
      continue;
    }
    if (starts_name(c)) {
      size_t end = i;
      // Decodes one character ahead and moves end only if it belongs to the name, so the character
      // that stops the name is left for the next round.
      while (end < text.size()) {
        size_t next = end;
        if (!continues_name(utf8_next(text, next))) break;
        end = next;
      }
      i = end;
      const std::string_view name = text.substr(start, end - start);
      // Dots continue a name, so "v1.2" arrives here in one piece. The test makes any name of this
      // shape a version, which means a variable called v1 can't be referred to.
      if (is_version_literal(name)) {
        out.push_back({Kind::Ver, {}, 0, parse_version_parts(name.substr(1))});
        continue;
      }
      const std::string upper = ascii_upper(name);
      if (upper == "OR") {
        out.push_back({Kind::Or, {}, 0, {}});
      } else if (upper == "AND") {
        out.push_back({Kind::And, {}, 0, {}});
      } else if (upper == "NOT") {
        out.push_back({Kind::Not, {}, 0, {}});
      } else {
        // Keywords match in any ASCII case, but a variable keeps its spelling because the
        // environment lookup is case-sensitive.
        out.push_back({Kind::Ident, std::string(name), 0, {}});
      }
      continue;
    }
    return unexpected(fmt::format("unexpected '{}'", text.substr(start, i - start)));
  }
  return out;
}

std::optional<BurnToken> peek_token(const ConditionParser& p) {
  if (p.position >= p.tokens.size()) return std::nullopt;
  return p.tokens[p.position];
}

// The loosest level. Since parse_and takes its operands first, "1 OR 0 AND 0" is read as 1 OR (0
// AND 0) and is True. The right side is parsed even when the left already decides, both to move
// past its tokens and to report its errors.
Expected<BurnTruth, std::string> parse_or(ConditionParser& p) {
  auto left = parse_and(p);
  if (!left) return left;
  while (next_is(p, Kind::Or)) {
    ++p.position;
    auto right = parse_and(p);
    if (!right) return right;
    *left = either(std::move(*left), *right);
  }
  return left;
}

Expected<BurnTruth, std::string> parse_and(ConditionParser& p) {
  auto left = parse_unary(p);
  if (!left) return left;
  while (next_is(p, Kind::And)) {
    ++p.position;
    auto right = parse_unary(p);
    if (!right) return right;
    *left = both(std::move(*left), *right);
  }
  return left;
}

// NOT applies to the next unary term, which includes a whole comparison: "NOT A = 1" negates the
// comparison, and "NOT A AND B" means (NOT A) AND B.
Expected<BurnTruth, std::string> parse_unary(ConditionParser& p) {
  const bool is_not = next_is(p, Kind::Not);
  if (is_not || next_is(p, Kind::LParen)) {
    ++p.position;
    if (p.nesting >= kNestingLimit) return unexpected(std::string("condition nested too deeply"));
    ++p.nesting;
    auto inner = is_not ? parse_unary(p) : parse_or(p);
    // Closing the level makes the limit count depth, not total use: "(A) AND (B)" is only one
    // level deep.
    --p.nesting;
    if (!inner) return inner;
    if (is_not) return negate(std::move(*inner));
    if (!next_is(p, Kind::RParen)) return unexpected(std::string("missing ')'"));
    ++p.position;
    // A group yields a truth, not an operand, so the "=" in "(1) = 1" is left over and reported as
    // trailing.
    return inner;
  }
  auto left = parse_operand(p);
  if (!left) return unexpected(std::move(left).error());
  // Only one operator is taken per comparison; in "1 < 2 < 3" the second "<" is left over as well.
  if (!next_is(p, Kind::Op)) return truth_of(*left);
  const std::string op = p.tokens[p.position++].text;
  auto right = parse_operand(p);
  if (!right) return unexpected(std::move(right).error());
  return compare(*left, op, *right);
}

Expected<BurnOperand, std::string> parse_operand(ConditionParser& p) {
  if (p.position >= p.tokens.size()) {
    return unexpected(std::string("unexpected end of condition"));
  }
  const BurnToken& t = p.tokens[p.position++];
  switch (t.kind) {
    case Kind::Ident: {
      const auto found = p.environment.find(t.text);
      // Not an error: the name travels on as an unknown and may become a reason in the verdict.
      if (found == p.environment.end()) return BurnOperand(UnknownVariable{t.text});
      return BurnOperand(found->second);
    }
    case Kind::Num:
      return BurnOperand(BurnValue::of_number(t.number));
    case Kind::Str:
      return BurnOperand(BurnValue::of_string(t.text));
    case Kind::Ver:
      return BurnOperand(BurnValue::of_version(t.parts));
    default:
      return unexpected(fmt::format("unexpected {}", debug_form(t)));
  }
}

// Compares only the field that the kind uses; brackets and keywords are equal by kind alone.
bool burn_tokens_equal(const BurnToken& a, const BurnToken& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Kind::Ident:
    case Kind::Str:
    case Kind::Op:
      return a.text == b.text;
    case Kind::Num:
      return a.number == b.number;
    case Kind::Ver:
      return a.parts == b.parts;
    default:
      return true;
  }
}

// Keeps the order of first appearance and skips names already listed: A, B merged with B, C gives
// A, B, C.
std::vector<std::string> merge_reasons(std::vector<std::string> first,
                                       const std::vector<std::string>& second) {
  for (const std::string& r : second) {
    if (std::find(first.begin(), first.end(), r) == first.end()) first.push_back(r);
  }
  return first;
}

// A string counts only if its trimmed text parses as a decimal integer. Versions and missing
// values give nothing, which sends compare on to its later steps.
std::optional<int64_t> operand_as_integer(const BurnValue& value) {
  if (value.kind == BurnValue::Kind::Number) return value.number;
  if (value.kind == BurnValue::Kind::String) return parse_decimal_i64(trim_text(value.text));
  return std::nullopt;
}

std::optional<std::vector<uint64_t>> operand_as_version(const BurnValue& value) {
  switch (value.kind) {
    case BurnValue::Kind::Version:
      return value.parts;
    case BurnValue::Kind::Number:
      // A plain number is a version of one part, so 5 equals v5.0 once compare has padded it.
      return std::vector<uint64_t>{static_cast<uint64_t>(value.number)};
    case BurnValue::Kind::String: {
      const std::string_view rest = strip_leading_v(trim_text(value.text));
      std::vector<uint64_t> parts;
      size_t start = 0;
      for (;;) {
        const size_t dot = rest.find('.', start);
        const std::optional<uint64_t> part = parse_decimal_u64(rest.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        // Stricter than parse_version_parts: one bad piece rejects the whole string.
        if (!part) return std::nullopt;
        parts.push_back(*part);
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
      }
    }
    case BurnValue::Kind::None:
      break;
  }
  return std::nullopt;
}

// Keeps one part per dot-separated piece and puts 0 for a piece that doesn't parse, so "1.x.3"
// gives 1, 0, 3 and later parts keep their positions. The result has at least one part, even for
// empty text.
std::vector<uint64_t> parse_version_parts(std::string_view text) {
  std::vector<uint64_t> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    parts.push_back(
        parse_decimal_u64(text.substr(start, dot == std::string_view::npos ? std::string_view::npos
                                                                           : dot - start))
            .value_or(0));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

std::vector<std::string> version_parts_text(const std::vector<uint64_t>& parts) {
  std::vector<std::string> out;
  for (uint64_t p : parts) out.push_back(std::to_string(p));
  return out;
}

std::string integer_text(int64_t n) { return std::to_string(n); }

}  // namespace tarnsight::burn
