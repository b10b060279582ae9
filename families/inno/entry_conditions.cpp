/*
 * Turns the conditions attached to an entry into text for the report and judges how sure it is
 * that a default installation meets them. expression_names splits a condition into names; when
 * there is just one plain name, it is looked up among the setup's tasks or components, whose flags
 * and checks then settle the wording and the certainty. An expression that is more complex or
 * names nothing known is quoted as it stands and counts as Likely.
 */
#include "families/inno/entry_conditions.h"

#include <fmt/format.h>

#include "base/case_fold.h"
#include "base/text.h"
#include "base/utf8.h"
#include "families/inno/setup_data.h"

namespace tarnsight::inno {

namespace {

// Whether the expression is one plain name: no "not ", no '!', one name.
std::optional<std::string_view> single_name(std::string_view expression) {
  // Lowered first so that "NOT x" is refused like "not x": a negated name must not be described as
  // if it were required.
  if (ascii_lower_copy(expression).find("not ") != std::string::npos) return std::nullopt;
  if (expression.find('!') != std::string_view::npos) return std::nullopt;
  auto names = expression_names(expression);
  if (names.size() != 1) return std::nullopt;
  return names.front();
}

// Returns the first match, ignoring ASCII case, as a pointer into the vector; it is valid only
// while the vector is unchanged.
template <typename Entry>
const Entry* find_named(const std::vector<Entry>& entries, std::string_view name) {
  for (const Entry& e : entries) {
    if (ascii_iequals(e.name, name)) return &e;
  }
  return nullptr;
}

bool has_word(std::string_view text, std::string_view word) {
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    // utf8_next moves i past the character, so the position before it is kept as the end of the
    // word. In "full compact" the space is at 4: the word is [0, 4) and the next one starts at 5.
    size_t at = i;
    if (is_unicode_white_space(utf8_next(text, i))) {
      if (ascii_iequals(text.substr(start, at - start), word) && at > start) return true;
      start = i;
    }
  }
  return start < text.size() && ascii_iequals(text.substr(start), word);
}

}  // namespace

std::string describe_entry_conditions(const EntryConditions& c) {
  std::string out;
  auto piece = [&out](std::string_view label, const std::string& value) {
    if (value.empty()) return;
    if (!out.empty()) out += "; ";
    out += label;
    out += value;
  };
  piece("Tasks: ", c.tasks);
  piece("Components: ", c.components);
  piece("Check: ", c.check);
  piece("Languages: ", c.languages);
  return out;
}

// Splits at commas, parentheses and white space and drops the operators, so "a and not (b, c)"
// gives a, b and c. Duplicates are kept. The views point into the argument, which must outlive
// them.
std::vector<std::string_view> expression_names(std::string_view expression) {
  std::vector<std::string_view> names;
  auto take = [&names](std::string_view piece) {
    if (piece.empty()) return;
    if (ascii_iequals(piece, "or") || ascii_iequals(piece, "and") || ascii_iequals(piece, "not")) {
      return;
    }
    while (!piece.empty() && piece.front() == '!') piece.remove_prefix(1);
    names.push_back(piece);
  };
  size_t start = 0;
  size_t i = 0;
  while (i < expression.size()) {
    size_t at = i;
    char32_t c = utf8_next(expression, i);
    if (c == ',' || c == '(' || c == ')' || is_unicode_white_space(c)) {
      take(expression.substr(start, at - start));
      start = i;
    }
  }
  take(expression.substr(start));
  return names;
}

std::pair<std::optional<std::string>, Certainty> describe_install_condition(
    const SetupData& setup, const std::optional<std::string>& default_setup_type,
    const EntryConditions& c) {
  Certainty certainty = Certainty::Certain;
  std::vector<std::string> pieces;

  if (!trim_text(c.tasks).empty()) {
    const TaskEntry* task = nullptr;
    if (auto name = single_name(c.tasks)) task = find_named(setup.tasks, *name);
    if (task) {
      bool unchecked = task->flags.has(TaskFlag::Unchecked);
      pieces.push_back(fmt::format(
          "task '{}' ({}{})", task->name, unchecked ? "unchecked by default" : "checked by default",
          task->check.empty() ? std::string() : fmt::format("; shown only if {}", task->check)));
      // The user can change a task, but one that is checked by default and has no check of its own
      // still counts as Certain.
      certainty = unchecked || !task->check.empty() ? Certainty::Likely : Certainty::Certain;
    } else {
      pieces.push_back(fmt::format("tasks: {}", c.tasks));
      certainty = Certainty::Likely;
    }
  }

  if (!trim_text(c.components).empty()) {
    const ComponentEntry* component = nullptr;
    if (auto name = single_name(c.components)) component = find_named(setup.components, *name);
    if (!component) {
      pieces.push_back(fmt::format("components: {}", c.components));
      certainty = Certainty::Likely;
    } else if (!default_setup_type) {
      pieces.push_back(fmt::format("component '{}'", component->name));
      certainty = Certainty::Likely;
    } else if (has_word(component->types, *default_setup_type) ||
               component->flags.has(ComponentFlag::Fixed)) {
      pieces.push_back(fmt::format("component '{}' (in the default setup type)", component->name));
      // An empty check leaves certainty alone instead of setting it to Certain, which would undo a
      // Likely from the task above.
      if (!component->check.empty()) certainty = Certainty::Likely;
    } else {
      pieces.push_back(
          fmt::format("component '{}' (not in the default setup type)", component->name));
      certainty = Certainty::Likely;
    }
  }

  if (auto check = trim_text(c.check); !check.empty()) {
    pieces.push_back(fmt::format("Check: {} (decided by the setup's [Code] at run time)", check));
    certainty = Certainty::Likely;
  }
  // A language limit and a before-install call add text but do not lower the certainty.
  if (auto languages = trim_text(c.languages); !languages.empty()) {
    pieces.push_back(fmt::format("only for language(s): {}", languages));
  }
  if (auto before = trim_text(c.before_install); !before.empty()) {
    pieces.push_back(fmt::format("runs [Code] {} first", before));
  }
  // No text at all, as opposed to an empty one, tells the caller that the entry is unconditional.
  if (pieces.empty()) return {std::nullopt, Certainty::Certain};
  std::string text;
  for (const std::string& p : pieces) {
    if (!text.empty()) text += "; ";
    text += p;
  }
  return {std::move(text), certainty};
}

}  // namespace tarnsight::inno
