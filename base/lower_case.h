// Full Unicode lower-casing (root locale), for the keyword and identity tests
// that must see "UPDATER" and "Updater" alike whatever the script.
#pragma once

#include <string>
#include <string_view>

namespace tarnsight {

// The text lower-cased with the full Unicode mapping of the root locale;
// invalid UTF-8 reads as U+FFFD.
std::string lower_case_full(std::string_view text);

}  // namespace tarnsight
