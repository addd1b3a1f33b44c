// One look-up at a time, shared by its callers, abandoned at each caller's deadline and never
// started twice while it runs.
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
  SharedLookup<int> lookup(1min);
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
  SharedLookup<int> lookup(1min);
  Gate gate;
  const auto first = lookup.get("key", Clock::now() + 50ms, gate.body(1));
  EXPECT_FALSE(first);
  // Still running: a later caller, for this key or another, waits for it and starts nothing.
  EXPECT_FALSE(lookup.get("key", Clock::now() + 50ms, gate.body(2)));
  EXPECT_FALSE(lookup.get("other", Clock::now() + 50ms, gate.body(3)));
  // On busy cores the run's thread may not have reached the body yet.
  gate.wait_started(1);
  EXPECT_EQ(gate.started(), 1);

  gate.open();
  gate.wait_finished(1);
  // The abandoned run's result serves the next caller for its key.
  EXPECT_EQ(lookup.get("key", far_deadline(), gate.body(4)), 1);
  EXPECT_EQ(gate.started(), 1);
}

TEST(SharedLookup, AnotherKeyRunsOnceTheRunningOneEnds) {
  SharedLookup<int> lookup(1min);
  Gate gate;
  std::thread first([&] { EXPECT_EQ(lookup.get("a", far_deadline(), gate.body(1)), 1); });
  gate.wait_started(1);
  std::thread second([&] { EXPECT_EQ(lookup.get("b", far_deadline(), gate.body(2)), 2); });
  gate.open();
  first.join();
  second.join();
  EXPECT_EQ(gate.started(), 2);
}

TEST(SharedLookup, AResultIsReusedOnlyForItsTime) {
  SharedLookup<int> lookup(0s);
  int runs = 0;
  EXPECT_EQ(lookup.get("key", far_deadline(), [&] { return ++runs; }), 1);
  EXPECT_EQ(lookup.get("key", far_deadline(), [&] { return ++runs; }), 2);
}

TEST(SharedLookup, ALookUpThatThrowsAnswersNothingAndIsNotKept) {
  SharedLookup<int> lookup(1min);
  EXPECT_FALSE(lookup.get("key", far_deadline(), []() -> int { throw std::runtime_error("no"); }));
  EXPECT_EQ(lookup.get("key", far_deadline(), [] { return 5; }), 5);
}

TEST(SharedLookup, ARunOutlivesItsLookup) {
  Gate gate;
  {
    SharedLookup<int> lookup(1min);
    EXPECT_FALSE(lookup.get("key", Clock::now() + 10ms, gate.body(1)));
  }
  gate.open();
  gate.wait_finished(1);
}

}  // namespace
}  // namespace vyre
