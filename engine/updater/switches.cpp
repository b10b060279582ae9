/*
 * Words the command-line switches that leave an updater out of an Inno Setup or NSIS install, each
 * with its effect, its certainty and the basis for it. The Inno Setup switches are built from the
 * changes and the component table found in the package and rest on documented behaviour, so they
 * are Certain. The NSIS one rests only on the script looking for the switch, so it is Likely.
 * Everything goes through make_switch, which sets the "off" that they share.
 */
#include "engine/updater/switches.h"

#include "base/text.h"
#include "base/utf8.h"
#include "engine/deploy/ascii_text.h"
#include "model/report_words.h"
#include "model/table_access.h"

namespace tarnsight {

namespace {

UpdaterSwitch make_switch(std::string setting, std::string effect, Certainty certainty,
                          std::string basis) {
  return UpdaterSwitch{std::move(setting), "off", std::move(effect), certainty, std::move(basis)};
}

// The words of a text split at Unicode white space.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  size_t i = 0, start = std::string_view::npos;
  while (i < text.size()) {
    // Kept because utf8_next moves i past the character: a word has to end where the white space
    // begins, not after it.
    const size_t at = i;
    if (is_unicode_white_space(utf8_next(text, i))) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  // A word that runs to the end of the text has no white space behind it to close it.
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

}  // namespace

UpdaterSwitch inno_task_switch(const std::vector<Change>& changes, std::string_view task_name) {
  // The closing apostrophe keeps task "upd" from matching a condition on "task 'updater'". Both
  // sides are ASCII-lower-cased, and a change counts once however often its condition names the
  // task.
  const std::string needle = "task '" + ascii_lower_copy(task_name) + "'";
  size_t count = 0;
  for (const auto& change : changes) {
    if (change.condition && deploy::contains(ascii_lower_copy(*change.condition), needle)) {
      ++count;
    }
  }
  const std::string wording = count == 0   ? std::string("the setup's [Code] reads it")
                              : count == 1 ? std::string("1 listed line depends on it")
                                           : std::to_string(count) + " listed lines depend on it";
  return make_switch("/MERGETASKS=\"!" + std::string(task_name) + "\"",
                     "Unticks task '" + std::string(task_name) + "' (" + wording + ")",
                     Certainty::Certain,
                     "Inno Setup's documented switch: /MERGETASKS with ! unticks a task and keeps "
                     "the other defaults.");
}

bool component_in_default_setup(const Table& components, const std::vector<std::string>& row,
                                const std::optional<std::string>& default_type) {
  const auto flags = cell_at(row, column_index(components, words::inno::kColumnFlags));
  // Checked before the setup type, so a fixed component counts even when no default type is known.
  if (flags && deploy::contains(*flags, "Fixed")) return true;
  if (!default_type) return false;
  const auto types = cell_at(row, column_index(components, words::inno::kColumnInTypes));
  if (!types) return false;
  // Whole words are compared, ignoring ASCII case: "full compact" holds the type "Compact" but not
  // "comp".
  for (const auto word : words_of(*types)) {
    if (ascii_iequals(word, *default_type)) return true;
  }
  return false;
}

UpdaterSwitch inno_component_switch(const Table& components, std::string_view component_name,
                                    const std::optional<std::string>& default_type) {
  const auto name_column = column_index(components, words::inno::kColumnName);
  const std::string sub_prefix = ascii_lower_copy(component_name) + "\\";
  std::string list;
  for (const auto& row : components.rows) {
    const auto name = cell_at(row, name_column);
    // The switch replaces the whole selection, so each default component that is to stay must be
    // named, and one outside the default setup must not be, or it would be added. From the
    // defaults main, upd, upd\svc and help, leaving out upd gives "main,help".
    if (!name || !component_in_default_setup(components, row, default_type)) continue;
    if (ascii_iequals(*name, component_name)) continue;
    if (ascii_lower_copy(*name).starts_with(sub_prefix)) continue;
    if (!list.empty()) list += ',';
    list += *name;
  }
  return make_switch(
      "/COMPONENTS=\"" + list + "\"",
      "Installs the default components without '" + std::string(component_name) + "'",
      Certainty::Certain,
      "Inno Setup's documented switch: /COMPONENTS replaces the selection with the "
      "components listed.");
}

UpdaterSwitch nsis_switch(std::string_view switch_text, std::optional<std::string_view> read_in) {
  // Without read_in the brackets in the basis stay empty.
  return make_switch(std::string(switch_text),
                     "Likely leaves the updater out: the script looks for this switch",
                     Certainty::Likely,
                     "Read by the script (" + std::string(read_in.value_or("")) +
                         "); what it then does isn't followed.");
}

}  // namespace tarnsight
