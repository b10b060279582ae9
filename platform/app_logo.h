// The application logo as SVG text (48 units square), for the window icon and
// the desktop entries' icon.
#pragma once

#include <string_view>

namespace tarnsight::platform {

inline constexpr std::string_view kAppLogoSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 48 48" width="48" height="48">)"
    R"(<rect x="2" y="2" width="44" height="44" rx="10" fill="#1f6f8b"/>)"
    R"(<path d="M10 14h28v5H27v19h-6V19H10z" fill="#f2f5f7"/>)"
    R"(<circle cx="33" cy="32" r="6" fill="none" stroke="#f5b83d" stroke-width="3"/>)"
    R"(<path d="M37.5 36.5l4 4" stroke="#f5b83d" stroke-width="3" stroke-linecap="round"/>)"
    R"(</svg>)";

}  // namespace tarnsight::platform
