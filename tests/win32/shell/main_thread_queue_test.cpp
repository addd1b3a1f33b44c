#include "app/shell/main_thread_queue.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vyre {
namespace {

// Runs the thread's message loop until `done` holds; false when nothing arrives for 20 s (a
// lost task fails the test instead of hanging it).
template <typename Done>
bool pump_until(Done done) {
  while (!done()) {
    if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 20000, QS_ALLINPUT) == WAIT_TIMEOUT) return false;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  return true;
}

TEST(Win32MainThreadQueue, RunsWhatEachThreadPostsInOrderOnTheCreatingThread) {
  // An event and then an answer posted by a worker must reach the page in that order.
  auto queue = MainThreadQueue::create();
  ASSERT_TRUE(queue);
  const auto main_thread = std::this_thread::get_id();
  constexpr int PER_WORKER = 2000;
  std::vector<int> seen_a;
  std::vector<int> seen_b;
  bool all_on_main_thread = true;
  auto producer = [&](std::vector<int>& seen) {
    for (int i = 0; i < PER_WORKER; ++i) {
      queue->post([&, i] {
        all_on_main_thread = all_on_main_thread && std::this_thread::get_id() == main_thread;
        seen.push_back(i);
      });
    }
  };
  std::thread a(producer, std::ref(seen_a));
  std::thread b(producer, std::ref(seen_b));
  const bool finished = pump_until([&] { return seen_a.size() == PER_WORKER && seen_b.size() == PER_WORKER; });
  a.join();
  b.join();
  ASSERT_TRUE(finished);
  EXPECT_TRUE(all_on_main_thread);
  for (int i = 0; i < PER_WORKER; ++i) {
    ASSERT_EQ(seen_a[i], i);
    ASSERT_EQ(seen_b[i], i);
  }
}

TEST(Win32MainThreadQueue, ATaskPostedByATaskRunsAfterIt) {
  auto queue = MainThreadQueue::create();
  ASSERT_TRUE(queue);
  std::vector<int> order;
  queue->post([&] {
    order.push_back(1);
    queue->post([&] { order.push_back(3); });
    order.push_back(2);
  });
  ASSERT_TRUE(pump_until([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(Win32MainThreadQueue, AModalLoopInsideATaskRunsWhatIsPostedMeanwhile) {
  // A task that shows a file dialog or a message box returns only when the user closes it; the
  // answers and events posted meanwhile (by another thread, or by the task before its dialog
  // opens) must still reach the page through the dialog's own message loop.
  auto queue = MainThreadQueue::create();
  ASSERT_TRUE(queue);
  std::vector<std::string> order;
  bool modal_loop_ran_them = false;
  queue->post([&] {
    order.push_back("dialog opens");
    queue->post([&] { order.push_back("posted by the task"); });
    std::thread worker([&] { queue->post([&] { order.push_back("posted by a worker"); }); });
    worker.join();
    // The dialog's loop: the thread's messages, dispatched until both have run or 20 s passed.
    modal_loop_ran_them = pump_until([&] { return order.size() == 4; });
    order.push_back("dialog closed");
  });
  queue->post([&] { order.push_back("posted before the dialog"); });
  ASSERT_TRUE(pump_until([&] { return order.size() >= 5; }));
  EXPECT_TRUE(modal_loop_ran_them);
  EXPECT_EQ(order, (std::vector<std::string>{"dialog opens", "posted before the dialog",
                                             "posted by the task", "posted by a worker",
                                             "dialog closed"}));
}

}  // namespace
}  // namespace vyre
