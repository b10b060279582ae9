/*
 * Evaluates Windows Installer conditions as they come out on a default first install, in
 * three-valued logic where Unknown covers what only the target machine decides, and puts the
 * verdicts into words. Text is lexed into tokens, a recursive-descent parser evaluates them as it
 * reads, and names are resolved through the MsiContext. Asking for a component leads back into
 * evaluating that component's own condition, so the depth, cycle and work limits live in the
 * context, shared by nested evaluations. Component verdicts are cached there once the context is
 * complete, unless a limit cut the evaluation short.
 */
#include "families/msi/condition.h"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>

#include "base/case_fold.h"
#include "base/text.h"
#include "base/unicode_class.h"
#include "base/utf8.h"

namespace tarnsight::msi {

namespace {

using Kind = ConditionToken::Kind;

// Groups, NOT and component lookups share one nesting budget, so that package
// text can never recurse deep enough to overflow the worker's stack.
constexpr unsigned kMaxNesting = 256;
// Component lookups per analysis: far above what any real package asks, and a
// bound on the work a package of components that ask for each other can cause.
constexpr uint64_t kMaxComponentLookups = 20000;

// The parser's values: the three verdicts plus "unreadable", which never
// leaves the parser.
enum class Val : uint8_t { F = 0, T = 1, U = 2, Unreadable = 3 };

// The casts need ConditionValue to number False, True and Unknown as Val does; renumbering one
// enum alone would silently swap verdicts.
Val from(ConditionValue v) { return static_cast<Val>(v); }
ConditionValue to(Val v) {
  return v == Val::Unreadable ? ConditionValue::Unknown : static_cast<ConditionValue>(v);
}

bool is_white_space(char32_t c) { return is_unicode_white_space(c); }
bool is_alphabetic(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}
// A bare name starts with '_' or an alphabetic character, but after a prefix any of these may come
// first, so '$1.x' is a name.
bool is_name_char(char32_t c) { return c == U'_' || c == U'.' || is_unicode_letter_or_number(c); }

// Runs over the name characters from i; returns the end.
size_t name_run(std::string_view s, size_t i) {
  // j runs one decoded character ahead and i follows only when that character is accepted, so the
  // returned end doesn't include the character that stopped the run.
  while (i < s.size()) {
    size_t j = i;
    if (!is_name_char(utf8_next(s, j))) break;
    i = j;
  }
  return i;
}

// Declared ahead because it and Parser::lookup reach each other: a '$' name evaluates a component,
// whose condition is parsed in turn.
ConditionValue component_installs(const MsiContext& ctx, std::string_view component);

// Takes one level of the nesting budget for its scope. The destructor gives the level back even
// when `ok` is false, because the constructor has already counted it. Going over the limit also
// marks the evaluation as cut short, which keeps a verdict that rests on it out of the component
// cache.
struct NestingGuard {
  const MsiContext& ctx;
  bool ok;
  explicit NestingGuard(const MsiContext& c) : ctx(c), ok(++c.condition_depth <= kMaxNesting) {
    if (!ok) c.condition_cut_short = true;
  }
  ~NestingGuard() { --ctx.condition_depth; }
};

// Computes the verdict while reading, without building a tree. The right side of an operator is
// parsed even when the left already settles the result, since skipping it would leave its tokens
// unread. Tokens and context are held by reference and must outlive the parser.
struct Parser {
  const std::vector<ConditionToken>& tokens;
  size_t pos = 0;
  const MsiContext& ctx;

  const ConditionToken* peek() const { return pos < tokens.size() ? &tokens[pos] : nullptr; }

  Val level(int n);
  Val primary();
  std::optional<ConditionOperand> operand();
  ConditionOperand lookup(const ConditionToken& name);
};

// Both values are readable here, because level returns on Unreadable first. One side alone can't
// settle XOR or EQV, so a single Unknown makes them Unknown. It can settle IMP: a false left or a
// true right gives True whatever the other side is.
Val combine(Kind op, Val a, Val b) {
  switch (op) {
    case Kind::and_:
      return from(condition_and(to(a), to(b)));
    case Kind::or_:
      return from(condition_or(to(a), to(b)));
    case Kind::xor_:
      if (a == Val::U || b == Val::U) return Val::U;
      return a != b ? Val::T : Val::F;
    case Kind::eqv:
      if (a == Val::U || b == Val::U) return Val::U;
      return a == b ? Val::T : Val::F;
    case Kind::imp:
      if (a == Val::F || b == Val::T) return Val::T;
      if (a == Val::T && b == Val::F) return Val::F;
      return Val::U;
    default:
      return Val::Unreadable;
  }
}

// Each n below 5 is one binary operator, from IMP, which binds loosest, at 0 to AND at 4.
// Operators of one level group from the left. In 'A OR B AND C', level 3 reads A, and its right
// side, read at level 4, takes 'B AND C' whole.
Val Parser::level(int n) {
  static constexpr Kind kOps[5] = {Kind::imp, Kind::eqv, Kind::xor_, Kind::or_, Kind::and_};
  if (n == 5) return primary();
  Val left = level(n + 1);
  if (left == Val::Unreadable) return left;
  while (const ConditionToken* t = peek()) {
    if (t->kind != kOps[n]) break;
    ++pos;
    Val right = level(n + 1);
    if (right == Val::Unreadable) return right;
    left = combine(kOps[n], left, right);
  }
  return left;
}

// The verdict of an operand that stands without a comparison. A property holds when its text isn't
// empty, so one set to '0' is true, while the integer 0 written in the condition is false.
Val truth(const ConditionOperand& o) {
  return std::visit(
      [](const auto& v) -> Val {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, ConditionOperand::PropertyValue> ||
                      std::is_same_v<T, ConditionOperand::Literal>) {
          return v.text.empty() ? Val::F : Val::T;
        } else if constexpr (std::is_same_v<T, ConditionOperand::Integer>) {
          return v.value != 0 ? Val::T : Val::F;
        } else if constexpr (std::is_same_v<T, ConditionOperand::Unknown>) {
          return Val::U;
        } else {
          return from(v.value);
        }
      },
      o.v);
}

bool is_group(const ConditionOperand& o) {
  return std::holds_alternative<ConditionOperand::Group>(o.v);
}

// NOT covers the whole comparison after it: 'NOT A = B' means NOT (A = B). Each NOT recurses, so a
// long chain of them spends the nesting budget just as parentheses do.
Val Parser::primary() {
  const ConditionToken* t = peek();
  if (t && t->kind == Kind::not_) {
    ++pos;
    NestingGuard guard(ctx);
    if (!guard.ok) return Val::Unreadable;
    Val v = primary();
    return v == Val::Unreadable ? v : from(condition_not(to(v)));
  }
  auto left = operand();
  if (!left) return Val::Unreadable;
  t = peek();
  if (t && t->kind == Kind::comparison) {
    ++pos;
    auto right = operand();
    // A group carries a verdict and not a value, so '(A) = 1' is unreadable.
    if (!right || is_group(*left) || is_group(*right)) return Val::Unreadable;
    return from(compare_operands(*left, t->text, t->case_insensitive, *right));
  }
  return truth(*left);
}

// Consumes the operand's tokens. A nullopt makes the whole condition unreadable, not just this
// operand.
std::optional<ConditionOperand> Parser::operand() {
  const ConditionToken* t = peek();
  if (!t) return std::nullopt;
  ++pos;
  switch (t->kind) {
    case Kind::open_paren: {
      NestingGuard guard(ctx);
      if (!guard.ok) return std::nullopt;
      Val v = level(0);
      if (v == Val::Unreadable) return std::nullopt;
      // The closing parenthesis must come next: in '(A B)' the inner level stops at B, and the
      // group is refused.
      const ConditionToken* close = peek();
      if (!close || close->kind != Kind::close_paren) return std::nullopt;
      ++pos;
      return ConditionOperand{ConditionOperand::Group{to(v)}};
    }
    case Kind::literal:
      return ConditionOperand{ConditionOperand::Literal{t->text}};
    case Kind::integer:
      return ConditionOperand{ConditionOperand::Integer{t->value}};
    case Kind::name: {
      // Of the prefixes only '$' can recurse into another condition, so only it takes a nesting
      // level.
      if (t->prefix == '$') {
        NestingGuard guard(ctx);
        if (!guard.ok) return std::nullopt;
        return lookup(*t);
      }
      return lookup(*t);
    }
    default:
      return std::nullopt;
  }
}

// Gives an install verdict as the number conditions compare with: '$C=3' is true for a component
// that installs, and false for one that doesn't, which answers -1. Unknown stays Unknown through
// the comparison.
ConditionOperand state_of(ConditionValue v) {
  switch (v) {
    case ConditionValue::True:
      return {ConditionOperand::Integer{3}};
    case ConditionValue::False:
      return {ConditionOperand::Integer{-1}};
    default:
      return {ConditionOperand::Unknown{}};
  }
}

ConditionOperand Parser::lookup(const ConditionToken& t) {
  using O = ConditionOperand;
  const std::string& name = t.text;
  switch (t.prefix) {
    case '!':
    case '?':
      // These prefixes ask what is already on the machine, and on a first install the answer is
      // the same for each name.
      return {O::Integer{2}};
    case '%':
      // An environment variable belongs to the machine the package is installed on.
      return {O::Unknown{}};
    case '&': {
      auto f = ctx.features.find(name);
      if (f == ctx.features.end()) return {O::Unknown{}};
      return state_of(f->second.default_state);
    }
    case '$': {
      // The component's condition has led back to itself. Unknown ends the loop, and the mark
      // keeps verdicts that rest on this answer out of the cache.
      if (ctx.components_in_evaluation.count(name)) {
        ctx.condition_cut_short = true;
        return {O::Unknown{}};
      }
      // The cache is read and written only with a complete context, because an earlier verdict
      // could change as the context fills.
      if (ctx.complete) {
        if (auto known = ctx.component_states.find(name); known != ctx.component_states.end()) {
          return state_of(known->second);
        }
      }
      // Counted after the cache check, so asking again for a cached component costs nothing.
      if (++ctx.component_lookups > kMaxComponentLookups) {
        ctx.condition_cut_short = true;
        return {O::Unknown{}};
      }
      // Cleared so that the flag afterwards speaks for this component alone, then merged with the
      // outer value. In '$A=3 AND $B=3', a cut inside A would otherwise keep B out of the cache
      // too; without the merge, an outer component could be cached on a cut-short answer.
      const bool outer_cut_short = ctx.condition_cut_short;
      ctx.condition_cut_short = false;
      ctx.components_in_evaluation.insert(name);
      ConditionValue installs = component_installs(ctx, name);
      // Taken off again because a later branch may ask for the same component without forming a
      // cycle.
      ctx.components_in_evaluation.erase(name);
      if (ctx.complete && !ctx.condition_cut_short) ctx.component_states[name] = installs;
      ctx.condition_cut_short = ctx.condition_cut_short || outer_cut_short;
      return state_of(installs);
    }
    default:
      break;
  }
  // From here on the first match decides. The fixed answers must come before is_install_time_name,
  // whose list also holds VersionNT and MsiNTProductType and would make them Unknown. Values set
  // by actions come before the package's own properties.
  if (unset_on_first_install(name)) return {O::PropertyValue{}};
  // High enough to pass the usual minimum version checks: 'VersionNT >= 603' is true and
  // 'VersionNT < 601' is false.
  if (name == "VersionNT" || name == "VersionNT64") return {O::Integer{1000}};
  // Kept as text because '5.00' doesn't read as an integer. Against the literal "3.1" it is
  // compared character by character, and '5' is above '3'.
  if (name == "VersionMsi") return {O::PropertyValue{"5.00"}};
  if (name == "MsiNTProductType") return {O::Integer{1}};
  if (name == "VersionDatabase") {
    if (ctx.version_database) return {O::Integer{*ctx.version_database}};
    return {O::Unknown{}};
  }
  if (ctx.upgrade_properties.count(name)) return {O::PropertyValue{}};
  if (auto a = ctx.action_properties.find(name); a != ctx.action_properties.end()) {
    return {O::PropertyValue{a->second}};
  }
  if (is_install_time_name(name)) return {O::Unknown{}};
  if (ctx.install_time_properties.count(name)) return {O::Unknown{}};
  if (auto p = ctx.properties.find(name); p != ctx.properties.end()) {
    return {O::PropertyValue{p->second}};
  }
  // A property that nothing defines is empty and not Unknown, so on its own it is false.
  return {O::PropertyValue{}};
}

// Null for operands without text, such as integers. The pointer reaches into `o` and is valid only
// as long as `o` is.
const std::string* text_of(const ConditionOperand& o) {
  if (auto* p = std::get_if<ConditionOperand::PropertyValue>(&o.v)) return &p->text;
  if (auto* l = std::get_if<ConditionOperand::Literal>(&o.v)) return &l->text;
  return nullptr;
}

ConditionValue tv(bool b) { return b ? ConditionValue::True : ConditionValue::False; }

// The condition's verdict in words.
std::string_view verdict_text(ConditionValue v) {
  switch (v) {
    case ConditionValue::True:
      return "true on a default install";
    case ConditionValue::False:
      return "false on a default install";
    default:
      return "depends on values only known at install time";
  }
}

std::string describe_with_value(const MsiContext& ctx, std::string_view condition,
                                ConditionValue value) {
  std::vector<std::string> names = condition_property_names(condition);
  std::vector<std::string> values;
  // At most four values are shown; a name without a value takes no place among them. The checkbox
  // lines below look at all the names.
  for (const std::string& n : names) {
    if (values.size() == 4) break;
    if (auto note = property_value_note(ctx, n)) values.push_back(*note);
  }
  std::vector<std::string> notes;
  if (!values.empty())
    notes.push_back("package default " + fmt::format("{}", fmt::join(values, ", ")));
  for (std::string& line : checkbox_default_text(ctx, names)) notes.push_back(std::move(line));
  std::string shown = clean_display_text(condition);
  if (notes.empty()) return fmt::format("Only if {} ({})", shown, verdict_text(value));
  return fmt::format("Only if {} ({}; {})", shown, verdict_text(value), fmt::join(notes, "; "));
}

}  // namespace

ConditionValue condition_not(ConditionValue v) {
  switch (v) {
    case ConditionValue::True:
      return ConditionValue::False;
    case ConditionValue::False:
      return ConditionValue::True;
    default:
      return ConditionValue::Unknown;
  }
}

// One False settles the result even beside an Unknown. That is how a component whose features are
// off stays False whatever its condition depends on.
ConditionValue condition_and(ConditionValue a, ConditionValue b) {
  if (a == ConditionValue::False || b == ConditionValue::False) return ConditionValue::False;
  if (a == ConditionValue::True && b == ConditionValue::True) return ConditionValue::True;
  return ConditionValue::Unknown;
}

// One True is enough, even beside an Unknown.
ConditionValue condition_or(ConditionValue a, ConditionValue b) {
  if (a == ConditionValue::True || b == ConditionValue::True) return ConditionValue::True;
  if (a == ConditionValue::False && b == ConditionValue::False) return ConditionValue::False;
  return ConditionValue::Unknown;
}

// Compares only the fields that the kind uses. The words 'and' and 'AND' give equal tokens, while
// the names 'Abc' and 'ABC' do not.
bool tokens_equal(const ConditionToken& a, const ConditionToken& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Kind::comparison:
      return a.case_insensitive == b.case_insensitive && a.text == b.text;
    case Kind::literal:
      return a.text == b.text;
    case Kind::integer:
      return a.value == b.value;
    case Kind::name:
      return a.prefix == b.prefix && a.text == b.text;
    default:
      return true;
  }
}

// Gives all tokens or, at the first text that forms none, nullopt. It checks single tokens and not
// their order: '1abc' becomes the integer 1 and the name abc, and evaluate_condition then answers
// Unknown because a token is left over.
std::optional<std::vector<ConditionToken>> lex_condition(std::string_view s) {
  std::vector<ConditionToken> out;
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    char32_t c = utf8_next(s, i);
    if (is_white_space(c)) continue;
    ConditionToken t;
    if (c == U'!' || c == U'$' || c == U'%' || c == U'&' || c == U'?') {
      size_t end = name_run(s, i);
      if (end == i) return std::nullopt;
      t.kind = Kind::name;
      t.prefix = static_cast<char>(c);
      t.text = std::string(s.substr(i, end - i));
      i = end;
    } else if (c == U'"') {
      // A literal ends at the next quote. There is no escape, so it can't contain one.
      size_t close = s.find('"', i);
      if (close == std::string_view::npos) return std::nullopt;
      t.kind = Kind::literal;
      t.text = std::string(s.substr(i, close - i));
      i = close + 1;
    } else if (c == U'(' || c == U')') {
      t.kind = c == U'(' ? Kind::open_paren : Kind::close_paren;
    } else if (c == U'-' || (c >= U'0' && c <= U'9')) {
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
      // A lone '-' gets this far without digits and fails in from_chars, as does a number that
      // doesn't fit in 64 bits.
      std::string_view digits = s.substr(start, i - start);
      int64_t v = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
      t.kind = Kind::integer;
      t.value = v;
    } else if (c == U'~' || c == U'<' || c == U'=' || c == U'>') {
      if (c == U'~') {
        // The tilde counts only directly before an operator. Moving `start` past it leaves it out
        // of the operator's text: '~=' gives '=' with the flag set.
        t.case_insensitive = true;
        if (i >= s.size() || (s[i] != '<' && s[i] != '=' && s[i] != '>')) return std::nullopt;
        start = i;
        ++i;
      }
      t.kind = Kind::comparison;
      // The longer operator wins, so '<=' is not read as '<' followed by '='. When none of the
      // two-character forms fits, i already stands after the single character.
      std::string_view two = s.substr(start, 2);
      t.text = std::string(s.substr(start, 1));
      for (std::string_view op : {"<>", "<=", ">=", "><", "<<", ">>"}) {
        if (two == op) {
          t.text = std::string(op);
          i = start + 2;
          break;
        }
      }
    } else if (c == U'_' || is_alphabetic(c)) {
      size_t end = name_run(s, i);
      std::string_view name = s.substr(start, end - start);
      i = end;
      // Operator words match in any ASCII case, so a property called 'or' can't be named without a
      // prefix. Other names keep their spelling.
      std::string upper = ascii_upper_copy(name);
      if (upper == "OR")
        t.kind = Kind::or_;
      else if (upper == "NOT")
        t.kind = Kind::not_;
      else if (upper == "AND")
        t.kind = Kind::and_;
      else if (upper == "XOR")
        t.kind = Kind::xor_;
      else if (upper == "EQV")
        t.kind = Kind::eqv;
      else if (upper == "IMP")
        t.kind = Kind::imp;
      else {
        t.kind = Kind::name;
        t.text = std::string(name);
      }
    } else {
      return std::nullopt;
    }
    out.push_back(std::move(t));
  }
  return out;
}

// An optional "-" and digits in 64 bits, as the condition's own integers: no "+".
std::optional<int64_t> operand_as_int(const ConditionOperand& o) {
  if (auto* n = std::get_if<ConditionOperand::Integer>(&o.v)) return n->value;
  auto* p = std::get_if<ConditionOperand::PropertyValue>(&o.v);
  if (!p) return std::nullopt;
  std::string_view s = p->text;
  size_t digits_from = s.starts_with('-') ? 1 : 0;
  // An empty property is no number, so it never compares as 0.
  if (s.size() == digits_from) return std::nullopt;
  for (size_t k = digits_from; k < s.size(); ++k) {
    if (s[k] < '0' || s[k] > '9') return std::nullopt;
  }
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Digits alone don't make it a number: a value too large for 64 bits is refused here.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Unknown on either side makes the result Unknown. Without a quoted literal, and with both sides
// readable as integers, the comparison is numeric; otherwise it goes by text. With property A set
// to 10, 'A > 9' is true, but 'A > "9"' is false because '1' sorts before '9'.
ConditionValue compare_operands(const ConditionOperand& left, std::string_view op,
                                bool case_insensitive, const ConditionOperand& right) {
  using O = ConditionOperand;
  if (std::holds_alternative<O::Unknown>(left.v) || std::holds_alternative<O::Unknown>(right.v)) {
    return ConditionValue::Unknown;
  }
  const bool literal =
      std::holds_alternative<O::Literal>(left.v) || std::holds_alternative<O::Literal>(right.v);
  if (!literal) {
    auto a = operand_as_int(left);
    auto b = operand_as_int(right);
    if (a && b) {
      int64_t x = *a, y = *b;
      if (op == "=") return tv(x == y);
      if (op == "<>") return tv(x != y);
      if (op == "<") return tv(x < y);
      if (op == ">") return tv(x > y);
      if (op == "<=") return tv(x <= y);
      if (op == ">=") return tv(x >= y);
      // The next three work on bits. For 327683, which is 5 * 65536 + 3, '<< 5' matches the part
      // above the low 16 bits, '>> 3' matches the low 16 bits, and '>< 2' finds a shared bit.
      if (op == "><") return tv((x & y) != 0);
      if (op == "<<") return tv((x >> 16) == y);
      if (op == ">>") return tv((x & 0xFFFF) == y);
      return ConditionValue::Unknown;
    }
  }
  const std::string* ta = text_of(left);
  const std::string* tb = text_of(right);
  // An integer has met something that isn't one, so the sides differ but have no order. With X
  // unset, both 'X < 5' and 'X >= 5' are false, and only 'X <> 5' is true.
  if (!ta || !tb) return tv(op == "<>");
  std::string a = case_insensitive ? unicode_lower(*ta) : *ta;
  std::string b = case_insensitive ? unicode_lower(*tb) : *tb;
  if (op == "=") return tv(a == b);
  if (op == "<>") return tv(a != b);
  if (op == "<") return tv(a < b);
  if (op == ">") return tv(a > b);
  if (op == "<=") return tv(a <= b);
  if (op == ">=") return tv(a >= b);
  // Decided before the searches, because std::string finds an empty text in any string, even an
  // empty one. Here an empty right side matches only a left side that has text.
  if (b.empty() && (op == "><" || op == "<<" || op == ">>")) return tv(!a.empty());
  if (op == "><") return tv(a.find(b) != std::string::npos);
  if (op == "<<") return tv(a.starts_with(b));
  if (op == ">>") return tv(a.ends_with(b));
  return ConditionValue::Unknown;
}

// An empty condition holds, while text that can't be read is Unknown and not False. Nested
// component lookups come through here as well, so the context's depth, counter and marks must not
// be reset at this point.
ConditionValue evaluate_condition(std::string_view text, const MsiContext& context) {
  std::string_view trimmed = trim_text(text);
  if (trimmed.empty()) return ConditionValue::True;
  auto tokens = lex_condition(trimmed);
  if (!tokens) return ConditionValue::Unknown;
  Parser parser{*tokens, 0, context};
  Val v = parser.level(0);
  // The parser stops at the first token it can't use, as at B in 'A B', so leftover tokens mean
  // the text isn't one condition.
  if (v == Val::Unreadable || parser.pos != tokens->size()) return ConditionValue::Unknown;
  return to(v);
}

// Matches the exact case. Parser::lookup asks this before it looks at stored values, so a value
// the package gives one of these names has no effect on a condition.
bool unset_on_first_install(std::string_view name) {
  static constexpr std::string_view kNames[] = {"PATCH",          "REMOVE",
                                                "RESUME",         "REPAIR",
                                                "ADDLOCAL",       "Installed",
                                                "REINSTALL",      "ADDSOURCE",
                                                "ADVERTISE",      "ADDDEFAULT",
                                                "Preselected",    "AFTERREBOOT",
                                                "MSIPATCHREMOVE", "UPGRADINGPRODUCTCODE"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// Some entries, such as RESUME and VersionNT, are answered earlier in Parser::lookup and so never
// become Unknown there, though is_install_time_name still reports them.
const std::vector<std::string_view> install_time_names = {"Privileged",
                                                          "AdminUser",
                                                          "MsiNTProductType",
                                                          "VersionNT",
                                                          "VersionNT64",
                                                          "WindowsBuild",
                                                          "ServicePackLevel",
                                                          "ServicePackLevelMinor",
                                                          "Intel",
                                                          "Intel64",
                                                          "Msix64",
                                                          "MsiAMD64",
                                                          "ComputerName",
                                                          "LogonUser",
                                                          "UserSID",
                                                          "UILevel",
                                                          "Date",
                                                          "Time",
                                                          "ProductState",
                                                          "PhysicalMemory",
                                                          "VirtualMemory",
                                                          "TerminalServer",
                                                          "RemoteAdminTS",
                                                          "SystemLanguageID",
                                                          "UserLanguageID",
                                                          "ROOTDRIVE",
                                                          "MsiRunningElevated",
                                                          "WIX_UPGRADE_DETECTED",
                                                          "WIX_DOWNGRADE_DETECTED",
                                                          "OLDERVERSIONBEINGUPGRADED",
                                                          "NEWERVERSIONDETECTED",
                                                          "MsiNetAssemblySupport",
                                                          "MsiWin32AssemblySupport",
                                                          "MsiNTSuiteDataCenter",
                                                          "MsiNTSuiteEnterprise",
                                                          "MsiNTSuitePersonal",
                                                          "MsiNTSuiteSmallBusiness",
                                                          "MsiNTSuiteSmallBusinessRestricted",
                                                          "MsiNTSuiteWebServer",
                                                          "MsiTabletPC",
                                                          "SourceDir",
                                                          "SOURCEDIR",
                                                          "OriginalDatabase",
                                                          "DATABASE",
                                                          "ProductLanguage",
                                                          "Preselected",
                                                          "RESUME",
                                                          "AFTERREBOOT"};

// Folds ASCII case on both sides, unlike unset_on_first_install, so 'sourcedir' matches too.
bool is_install_time_name(std::string_view name) {
  const std::string upper = ascii_upper_copy(name);
  for (std::string_view n : install_time_names) {
    if (ascii_upper_copy(n) == upper) return true;
  }
  return false;
}

// Falls back to the feature's key when its row is absent or has no title.
std::string feature_title(const std::map<std::string, FeatureRow>& features,
                          std::string_view feature) {
  auto f = features.find(std::string(feature));
  if (f != features.end() && !f->second.title.empty()) return fmt::format("'{}'", f->second.title);
  return fmt::format("'{}'", feature);
}

namespace {

// The state a component's features give it on a default install, with the
// wording of that state in `notes` when asked for.
ConditionValue feature_state_of(const MsiContext& ctx, const ComponentRow& row,
                                std::vector<std::string>* notes) {
  if (row.features.empty()) {
    if (notes) notes->push_back("Not in any feature (only installed by a merge module or never)");
    return ConditionValue::False;
  }
  bool any_true = false, any_unknown = false, all_found_advertised = true;
  for (const std::string& id : row.features) {
    auto f = ctx.features.find(id);
    // A feature without a row counts as Unknown, not as off.
    ConditionValue s = f == ctx.features.end() ? ConditionValue::Unknown : f->second.default_state;
    if (s == ConditionValue::True) any_true = true;
    if (s == ConditionValue::Unknown) any_unknown = true;
    // A single feature that isn't advertised, or isn't found, rules out the advertised wording.
    if (f == ctx.features.end() || !f->second.advertised) all_found_advertised = false;
  }
  // One feature that is on installs the component whatever the others do, and then there is
  // nothing to note. Failing that, one Unknown outweighs any number that are off.
  if (any_true) return ConditionValue::True;
  if (notes) {
    std::vector<std::string> titles;
    for (const std::string& id : row.features) titles.push_back(feature_title(ctx.features, id));
    const std::string list = fmt::format("{}", fmt::join(titles, ", "));
    if (any_unknown) {
      notes->push_back(
          fmt::format("Feature {}, whose default depends on install-time conditions", list));
    } else if (all_found_advertised) {
      notes->push_back(fmt::format(
          "Feature {} is advertised, so off by default: its files install the first time it's used",
          list));
    } else {
      notes->push_back(fmt::format("Optional feature {}, off by default", list));
    }
  }
  return any_unknown ? ConditionValue::Unknown : ConditionValue::False;
}

// A condition of white space alone counts as none, in line with evaluate_condition, which answers
// True for it.
bool has_condition(const ComponentRow& row) {
  return row.condition && !trim_text(*row.condition).empty();
}

// The verdict alone, as a '$' lookup needs it. component_install_when applies the same rule with
// wording added, so a change to one must be made in the other.
ConditionValue component_installs(const MsiContext& ctx, std::string_view component) {
  auto c = ctx.components.find(std::string(component));
  if (c == ctx.components.end()) return ConditionValue::Unknown;
  ConditionValue state = feature_state_of(ctx, c->second, nullptr);
  if (!has_condition(c->second)) return state;
  return condition_and(state, evaluate_condition(*c->second.condition, ctx));
}

}  // namespace

// Joins the feature's note and the condition's wording into one text. With a feature that is on
// and no condition there are no notes, and `text` is not set.
ComponentWhen component_install_when(const MsiContext& ctx, std::string_view component) {
  ComponentWhen when;
  auto c = ctx.components.find(std::string(component));
  if (c == ctx.components.end()) {
    when.text = fmt::format("Component '{}' is not in the Component table", component);
    when.installs = ConditionValue::Unknown;
    return when;
  }
  const ComponentRow& row = c->second;
  std::vector<std::string> notes;
  when.installs = feature_state_of(ctx, row, &notes);
  if (has_condition(row)) {
    // Evaluated once: the wording reuses the verdict.
    ConditionValue v = evaluate_condition(*row.condition, ctx);
    notes.push_back(describe_with_value(ctx, *row.condition, v));
    when.installs = condition_and(when.installs, v);
  }
  if (!notes.empty()) when.text = fmt::format("{}", fmt::join(notes, "; "));
  return when;
}

std::string describe_condition(const MsiContext& ctx, std::string_view condition) {
  return describe_with_value(ctx, condition, evaluate_condition(condition, ctx));
}

// Lists the unprefixed names in reading order, or none when the text can't be lexed. Operators and
// values between names are passed over, so 'A = 1 OR A = 2' gives A once.
std::vector<std::string> condition_property_names(std::string_view condition) {
  std::vector<std::string> names;
  auto tokens = lex_condition(condition);
  if (!tokens) return names;
  for (const ConditionToken& t : *tokens) {
    if (t.kind != Kind::name || t.prefix != 0) continue;
    if (!names.empty() && names.back() == t.text) continue;
    names.push_back(t.text);
  }
  return names;
}

// Prefers a value set by an action, the same order Parser::lookup uses, so that the note agrees
// with the verdict beside it. Nullopt means neither map holds the name.
std::optional<std::string> property_value_note(const MsiContext& ctx, std::string_view name) {
  const std::string key(name);
  const std::string* value = nullptr;
  if (auto a = ctx.action_properties.find(key); a != ctx.action_properties.end()) {
    value = &a->second;
  } else if (auto p = ctx.properties.find(key); p != ctx.properties.end()) {
    value = &p->second;
  }
  if (!value) return std::nullopt;
  return fmt::format("{}={}", name, truncate_chars(*value, 40));
}

std::vector<std::string> checkbox_default_text(const MsiContext& ctx,
                                               const std::vector<std::string>& names) {
  std::vector<std::string> lines;
  for (const std::string& name : names) {
    if (!ctx.checkbox_properties.count(name)) continue;
    const std::string* value = nullptr;
    if (auto a = ctx.action_properties.find(name); a != ctx.action_properties.end()) {
      value = &a->second;
    } else if (auto p = ctx.properties.find(name); p != ctx.properties.end()) {
      value = &p->second;
    }
    // Any text counts as ticked, even '0'; an absent or empty value is unticked.
    bool ticked = value && !value->empty();
    lines.push_back(
        fmt::format("{} is a setup checkbox, {} by default", name, ticked ? "ticked" : "unticked"));
  }
  return lines;
}

}  // namespace tarnsight::msi
