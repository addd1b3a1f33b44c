// Look-ups shared by their callers, abandoned at each caller's deadline and never started twice
// for a key while it runs; a stuck run for one key holds no other key's callers, within a bound
// on the runs at once.
#include "app/shared_lookup.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vyre {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A look-up body that holds until the test opens the gate, counting how often it was started.
class Gate {
 public:
  std::move_only_function<int()> body(int value) {
    return [this, value] {
      std::unique_lock lock(mutex_);
      ++started_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
      ++finished_;
      changed_.notify_all();
      return value;
    };
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void wait_started(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return started_ >= count; });
  }
  void wait_finished(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return finished_ >= count; });
  }
  int started() {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int started_ = 0;
  int finished_ = 0;
};

// Far enough ahead that no waiting caller reaches it before the gate opens.
Clock::time_point far_deadline() { return Clock::now() + 10min; }

TEST(SharedLookup, CallersForOneKeyShareOneRun) {
  SharedLookup<int> lookup(1min, 4);
  Gate gate;
  std::vector<std::thread> callers;
  callers.emplace_back([&] { EXPECT_EQ(lookup.get("key", far_deadline(), gate.body(7)), 7); });
  gate.wait_started(1);
  for (int i = 0; i < 16; ++i)
    callers.emplace_back([&, i] { EXPECT_EQ(lookup.get("key", far_deadline(), gate.body(100 + i)), 7); });
  gate.open();
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(gate.started(), 1);
  EXPECT_EQ(lookup.get("key", far_deadline(), gate.body(-1)), 7) << "a recent result is reused";
  EXPECT_EQ(gate.started(), 1);
}

TEST(SharedLookup, ARunPastTheDeadlineIsAbandonedAndNotStartedAgain) {
  SharedLookup<int> lookup(1min, 4);
  Gate gate;
  const auto first = lookup.get("key", Clock::now() + 50ms, gate.body(1));
  EXPECT_FALSE(first);
  // Still running: a later caller for this key waits for it and starts nothing.
  EXPECT_FALSE(lookup.get("key", Clock::now() + 50ms, gate.body(2)));
  // On busy cores the run's thread may not have reached the body yet.
  gate.wait_started(1);
  EXPECT_EQ(gate.started(), 1);

  gate.open();
  gate.wait_finished(1);
  // The abandoned run's result serves the next caller for its key.
  EXPECT_EQ(lookup.get("key", far_deadline(), gate.body(4)), 1);
  EXPECT_EQ(gate.started(), 1);
}

// A run that never ends for one key leaves the other keys' callers their own runs.
TEST(SharedLookup, AnotherKeyRunsBesideAStuckOne) {
  SharedLookup<int> lookup(1min, 4);
  Gate gate;
  EXPECT_FALSE(lookup.get("stuck", Clock::now() + 10ms, gate.body(1)));
  EXPECT_EQ(lookup.get("other", far_deadline(), [] { return 2; }), 2);
  gate.open();
  gate.wait_finished(1);
}

// With every slot held by stuck runs, a new key waits for a slot only within its deadline, and
// runs once one comes back.
TEST(SharedLookup, RunsAtOnceAreBounded) {
  SharedLookup<int> lookup(1min, 2);
  Gate gate;
  EXPECT_FALSE(lookup.get("a", Clock::now() + 10ms, gate.body(1)));
  EXPECT_FALSE(lookup.get("b", Clock::now() + 10ms, gate.body(2)));
  int third_runs = 0;
  EXPECT_FALSE(lookup.get("c", Clock::now() + 50ms, [&] { return ++third_runs; }));
  EXPECT_EQ(third_runs, 0);
  gate.wait_started(2);
  std::thread waiting([&] { EXPECT_EQ(lookup.get("c", far_deadline(), [] { return 3; }), 3); });
  gate.open();
  waiting.join();
}

TEST(SharedLookup, AResultIsReusedOnlyForItsTime) {
  SharedLookup<int> lookup(0s, 4);
  int runs = 0;
  EXPECT_EQ(lookup.get("key", far_deadline(), [&] { return ++runs; }), 1);
  EXPECT_EQ(lookup.get("key", far_deadline(), [&] { return ++runs; }), 2);
}

TEST(SharedLookup, ALookUpThatThrowsAnswersNothingAndIsNotKept) {
  SharedLookup<int> lookup(1min, 4);
  EXPECT_FALSE(lookup.get("key", far_deadline(), []() -> int { throw std::runtime_error("no"); }));
  EXPECT_EQ(lookup.get("key", far_deadline(), [] { return 5; }), 5);
}

TEST(SharedLookup, ARunOutlivesItsLookup) {
  Gate gate;
  {
    SharedLookup<int> lookup(1min, 4);
    EXPECT_FALSE(lookup.get("key", Clock::now() + 10ms, gate.body(1)));
  }
  gate.open();
  gate.wait_finished(1);
}

}  // namespace
}  // namespace vyre
