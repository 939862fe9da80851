// The sanitized build must find leaks, or the suite's "no leak" claims
// under it mean nothing: a child that drops a block must fail at exit.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define MP4MUX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MP4MUX_ASAN 1
#endif
#endif

namespace {

#ifdef MP4MUX_ASAN
[[noreturn]] void leakAndExit() {
  void* volatile pv = malloc(77);
  pv = nullptr;
  (void)pv;
  exit(0);
}
#endif

TEST(LeakDetection, SanitizedBuildReportsALeakedBlock) {
#ifndef MP4MUX_ASAN
  GTEST_SKIP() << "not a sanitized build";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto failed = [](int status) { return !WIFEXITED(status) || WEXITSTATUS(status) != 0; };
  EXPECT_EXIT(leakAndExit(), failed, "LeakSanitizer: detected memory leaks");
#endif
}

}  // namespace
