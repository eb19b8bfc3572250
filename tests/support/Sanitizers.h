// What tests need to know of an instrumented build (the asan and tsan presets): it runs the same work several times
// slower, so bounds of time and counts of passes are scaled by one figure, here.
#pragma once

namespace test_support {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

/// How many times longer an instrumented build may take for the same work than a release build.
inline constexpr int kSlowdown = kSanitized ? 10 : 1;

}  // namespace test_support
