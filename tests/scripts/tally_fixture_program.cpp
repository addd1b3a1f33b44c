// Outcomes the test run's tally must tell apart: a pass, a skip whose reason spans two lines, a
// skip with no reason, and a failure. Run only by test_tally_test.sh, never as a suite of its own.
#include <gtest/gtest.h>

TEST(Tally, Passes) { SUCCEED(); }

TEST(Tally, SkipsWithAReason) { GTEST_SKIP() << "needs a display\nthat this run lacks"; }

TEST(Tally, SkipsWithoutAReason) { GTEST_SKIP(); }

TEST(Tally, Fails) { ADD_FAILURE() << "on purpose"; }
