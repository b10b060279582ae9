// Whether the test runs in a sanitizer build (AddressSanitizer, or a
// ThreadSanitizer build made by hand), where time and memory bounds meant for
// the product's own build do not hold.
#pragma once

namespace tarnsight::testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif

}  // namespace tarnsight::testing
