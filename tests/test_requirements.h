#pragma once
// What a unit test does when a tool or file it needs is missing. Outside CI it skips, and the
// program then exits with kSkippedExitCode, which ctest shows as a skip (SKIP_RETURN_CODE); when
// CI is set (CI=true, as .ci/run runs) or GVO_REQUIRE_ALL=1 it fails, so a CI run cannot go green
// without testing. The same rule as tests/e2e/needs.py.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace gvo::testing {

/// Exit status of a test program in which something was skipped and nothing failed.
inline constexpr int kSkippedExitCode = 77;

/// Whether a missing requirement fails the test: CI is set (not to "", "0", "false" or "no"), or
/// GVO_REQUIRE_ALL=1.
inline bool requireAll() {
  if (const char* all = std::getenv("GVO_REQUIRE_ALL"); all != nullptr && std::string(all) == "1") {
    return true;
  }
  const char* ci = std::getenv("CI");
  if (ci == nullptr) return false;
  std::string v;
  for (const char* c = ci; *c != '\0'; ++c) {
    if (*c != ' ') v += static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
  }
  return !(v.empty() || v == "0" || v == "false" || v == "no");
}

/// Prints each skip as "  SKIPPED Suite.Test: reason", the line the Python runner prints too,
/// and makes the program exit with kSkippedExitCode once all tests ran, when some were skipped
/// and none failed. The summary is printed by then; the end-of-program callbacks run in reverse
/// order, so this one, appended last, comes first among them.
class SkippedExitCode : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo& test) override {
    test_ = std::string(test.test_suite_name()) + "." + test.name();
  }
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (result.skipped()) std::printf("  SKIPPED %s: %s\n", test_.c_str(), result.message());
  }
  void OnTestProgramEnd(const ::testing::UnitTest& unit) override {
    if (unit.skipped_test_count() > 0 && unit.Passed() && unit.failed_test_count() == 0) {
      std::fflush(stdout);
      std::exit(kSkippedExitCode);
    }
  }

 private:
  std::string test_;
};

inline const bool kSkippedExitCodeInstalled = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new SkippedExitCode);
  return true;
}();

}  // namespace gvo::testing

/// Ends the running test because `what` (a streamable text) is missing: a skip, or a failure
/// when gvo::testing::requireAll().
#define GVO_MISSING(what)                                                            \
  do {                                                                               \
    if (::gvo::testing::requireAll()) {                                              \
      FAIL() << what << " (CI or GVO_REQUIRE_ALL=1 is set: nothing may be skipped)"; \
    }                                                                                \
    GTEST_SKIP() << what;                                                            \
  } while (false)
