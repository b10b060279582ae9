// Whether the test runs in the AddressSanitizer build, where time and memory
// bounds meant for the product's own build do not hold.
#pragma once

namespace tarnsight::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif

}  // namespace tarnsight::testing
