/*
 * Scans the changes in order and turns the first usable uninstall-entry target into a root, a key
 * path and a registry-view flag. A change that fails a test is skipped and the next one tried; an
 * empty result means none passed.
 */
#include "engine/deploy/uninstall_key.h"

#include "base/text.h"
#include "engine/deploy/ascii_text.h"
#include "model/classify.h"

namespace tarnsight {

std::optional<UninstallKeyHit> find_uninstall_key(const std::vector<Change>& changes) {
  using namespace deploy;
  for (const auto& change : changes) {
    if (change.category != ChangeCategory::UninstallEntry) continue;
    if (change.condition && default_state_kind(*change.condition) == DefaultState::Off) continue;
    if (!change.target) continue;
    const std::string_view first =
        std::string_view(*change.target).substr(0, change.target->find(';'));
    const std::string_view text = trim_text(first);
    std::string root;
    if (ascii_istarts_with(text, "HKLM\\")) {
      root = "HKLM";
    } else if (ascii_istarts_with(text, "HKCU\\")) {
      root = "HKCU";
    } else {
      continue;
    }
    const std::string_view rest = text.substr(5);
    // The leading backslash means a component must stand before Uninstall: HKLM\Uninstall\App is
    // passed over.
    if (!contains(ascii_lower_copy(rest), "\\uninstall\\")) continue;
    UninstallKeyHit hit;
    hit.root = std::move(root);
    size_t start = 0;
    bool first_kept = true;
    // SOFTWARE\WOW6432Node\Vendor\Uninstall\App yields SOFTWARE\Vendor\Uninstall\App with the flag
    // set. The separator depends on first_kept, so a dropped leading component leaves no stray
    // backslash.
    while (true) {
      const size_t end = rest.find('\\', start);
      const std::string_view part =
          rest.substr(start, end == std::string_view::npos ? end : end - start);
      if (ascii_iequals(part, "WOW6432Node")) {
        hit.wow6432_node = true;
      } else {
        if (!first_kept) hit.key += '\\';
        hit.key += part;
        first_kept = false;
      }
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    hit.evidence = change.evidence;
    return hit;
  }
  return std::nullopt;
}

}  // namespace tarnsight
