// Cases with every ending the quick test runner must tell apart; the runner's
// own test (quick_tests_test.py) runs them. Not registered with ctest.

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(Probe, Passes) {
  SUCCEED();
}

TEST(Probe, Fails) {
  EXPECT_EQ(1, 2) << "a deliberate failure";
}

TEST(Probe, Crashes) {
  std::abort();
}

TEST(Probe, PassesAfterACrash) {
  SUCCEED();
}

TEST(Probe, Skips) {
  GTEST_SKIP() << "skipped on purpose";
}

class ProbeParam : public ::testing::TestWithParam<int> {};

TEST_P(ProbeParam, FailsOnZero) {
  EXPECT_NE(GetParam(), 0) << "a deliberate failure of zero";
}

INSTANTIATE_TEST_SUITE_P(Params, ProbeParam, ::testing::Values(0, 1));

// Every case passes, then the process ends with a failing status.
class ExitProbe : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { std::_Exit(3); }
};

TEST_F(ExitProbe, PassesBeforeTheProcessFails) {
  SUCCEED();
}

}  // namespace
