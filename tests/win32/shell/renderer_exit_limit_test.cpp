// The bound on a renderer that exits at every load, driven by instants given to it.
#include "app/shell/win32/renderer_exit_limit.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace vyre::win32 {
namespace {

using std::chrono::seconds;

TEST(RendererExitLimit, IsReachedByTheThirdExitWithinAMinuteOnly) {
  struct Case {
    const char* name;
    std::vector<seconds> exits;  // after the start
    std::vector<bool> reached;   // after each exit
  };
  const Case cases[] = {
      {"three at once", {seconds(0), seconds(0), seconds(0)}, {false, false, true}},
      {"three within the minute", {seconds(0), seconds(30), seconds(59)}, {false, false, true}},
      {"the first a minute before the third", {seconds(0), seconds(30), seconds(60)}, {false, false, false}},
      {"a slow renderer's exits", {seconds(0), seconds(40), seconds(80), seconds(120)}, {false, false, false, false}},
      {"three close together after old ones", {seconds(0), seconds(100), seconds(101), seconds(102)},
       {false, false, false, true}},
  };
  const MonotonicInstant start{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RendererExitLimit limit;
    for (std::size_t i = 0; i < c.exits.size(); ++i) {
      EXPECT_EQ(limit.reached_with_exit_at(start + c.exits[i]), c.reached[i]) << "exit " << i + 1;
    }
  }
}

}  // namespace
}  // namespace vyre::win32
