// Whether the test runs in a sanitizer build (AddressSanitizer, or a
// ThreadSanitizer build made by hand), whose shadow memory and larger stacks
// the memory bounds and stack sizes of the product's own build do not allow
// for. Nothing here concerns time: tests bound work, not seconds.
#pragma once

namespace tarnsight::testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif

}  // namespace tarnsight::testing
