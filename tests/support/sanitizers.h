// How much slower the sanitizer builds run: time limits of tests that time
// a real process are scaled by it (the plain build keeps the promised limit).
#pragma once

namespace test {

#if defined(__SANITIZE_THREAD__)
#define POEM_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define POEM_TEST_TSAN 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__)
#define POEM_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define POEM_TEST_ASAN 1
#endif
#endif

#if defined(POEM_TEST_TSAN)
inline constexpr int kSlowdown = 15;
#elif defined(POEM_TEST_ASAN)
inline constexpr int kSlowdown = 5;
#else
inline constexpr int kSlowdown = 1;
#endif

}  // namespace test
