// Whether this test program runs under AddressSanitizer: the seeded and the allocation-failure
// machines run many seeds or steps in the optimised build and a few under the sanitizers, which
// are about ten times slower.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif
