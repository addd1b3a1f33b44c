#include <gtest/gtest.h>

#include <glib.h>

#include <string>
#include <thread>
#include <vector>

#include "app/shell/gtk/gtk_dialog_service.hpp"
#include "app/shell/main_thread_queue.hpp"
#include "app/shell/gtk/uri_list.hpp"

namespace vyre {
namespace {

TEST(UriList, DroppedFileUrisBecomeHostPaths) {
  const std::string list =
      "# a comment line\r\n"
      "file:///home/u/report.pdf\r\n"
      "file:///home/u/%E7%BB%B4%E5%B2%A9/a%20b.txt\r\n"
      "file://localhost/srv/data.bin\r\n"
      "https://example.com/page\r\n"
      "file://otherhost/share/x\r\n"
      "not a uri\r\n"
      "\r\n"
      "file:///tmp/last";  // no line end after the last entry
  const std::vector<std::string> expected = {"/home/u/report.pdf", "/home/u/维岩/a b.txt",
                                             "/srv/data.bin", "/tmp/last"};
  EXPECT_EQ(paths_from_uri_list(list), expected);
  EXPECT_TRUE(paths_from_uri_list("").empty());
}

TEST(DialogFilters, ExtensionsMatchInAnyLetterCase) {
  struct Case {
    std::string_view extension;
    std::string_view glob;
  };
  const Case cases[] = {
      {"vyre", "*.[vV][yY][rR][eE]"}, {".key", "*.[kK][eE][yY]"}, {"7z", "*.7[zZ]"},
      {"*", "*"},                     {"", "*"},                  {"a[1]", "*.[aA][[]1[]]"},
  };
  for (const auto& c : cases) EXPECT_EQ(case_insensitive_extension_glob(c.extension), c.glob);
}

TEST(MainThreadQueue, RunsWhatOneThreadPostsInOrderOnTheLoopThread) {
  // An event and then an answer posted by a worker must reach the page in that order.
  auto queue = MainThreadQueue::create();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  const auto loop_thread = std::this_thread::get_id();
  constexpr int PER_WORKER = 2000;
  std::vector<int> seen_a;
  std::vector<int> seen_b;
  bool all_on_loop_thread = true;
  int done = 0;
  auto producer = [&](std::vector<int>& seen) {
    for (int i = 0; i < PER_WORKER; ++i) {
      queue->post([&, i] {
        all_on_loop_thread = all_on_loop_thread && std::this_thread::get_id() == loop_thread;
        seen.push_back(i);
        if (i == PER_WORKER - 1 && ++done == 2) g_main_loop_quit(loop);
      });
    }
  };
  // A lost task must fail the test, not hang it.
  const guint guard = g_timeout_add_seconds(
      20, +[](gpointer l) -> gboolean { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; },
      loop);
  std::thread a(producer, std::ref(seen_a));
  std::thread b(producer, std::ref(seen_b));
  g_main_loop_run(loop);
  a.join();
  b.join();
  g_source_remove(guard);
  g_main_loop_unref(loop);

  EXPECT_TRUE(all_on_loop_thread);
  ASSERT_EQ(seen_a.size(), static_cast<std::size_t>(PER_WORKER));
  ASSERT_EQ(seen_b.size(), static_cast<std::size_t>(PER_WORKER));
  for (int i = 0; i < PER_WORKER; ++i) {
    ASSERT_EQ(seen_a[i], i);
    ASSERT_EQ(seen_b[i], i);
  }
}

TEST(MainThreadQueue, ANestedLoopInsideATaskRunsWhatIsPostedMeanwhile) {
  // A task that runs a GTK dialog returns only when the dialog closes; the answers and events
  // posted meanwhile must reach the page through the dialog's own loop.
  auto queue = MainThreadQueue::create();
  bool timed_out = false;
  // Bounds every wait below: a lost task fails the test instead of hanging it.
  const guint guard = g_timeout_add_seconds(
      20, +[](gpointer flag) -> gboolean { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; },
      &timed_out);
  std::vector<std::string> order;
  bool nested_loop_ran_them = false;
  queue->post([&] {
    order.push_back("dialog opens");
    queue->post([&] { order.push_back("posted by the task"); });
    std::thread worker([&] { queue->post([&] { order.push_back("posted by a worker"); }); });
    worker.join();
    while (order.size() < 4 && !timed_out) g_main_context_iteration(nullptr, TRUE);
    nested_loop_ran_them = order.size() == 4;
    order.push_back("dialog closed");
  });
  queue->post([&] { order.push_back("posted before the dialog"); });
  while (order.size() < 5 && !timed_out) g_main_context_iteration(nullptr, TRUE);
  if (!timed_out) g_source_remove(guard);

  EXPECT_TRUE(nested_loop_ran_them);
  EXPECT_EQ(order, (std::vector<std::string>{"dialog opens", "posted before the dialog",
                                             "posted by the task", "posted by a worker",
                                             "dialog closed"}));
}

}  // namespace
}  // namespace vyre
