// The test host's event channel: its bounds on open streams and on what one stream may have
// queued, driven directly.
#include <gtest/gtest.h>

#include "host/page_channel.hpp"

namespace vyre::host {
namespace {

using namespace std::chrono_literals;

TEST(PageChannel, OpenStreamsAreCapped) {
  PageChannel channel;
  std::vector<std::shared_ptr<PageChannel::Subscriber>> open;
  for (std::size_t i = 0; i < PageChannel::MAX_STREAMS; ++i) {
    open.push_back(channel.subscribe());
    ASSERT_NE(open.back(), nullptr) << i;
  }
  EXPECT_EQ(channel.subscribe(), nullptr);
  // A stream that ended makes room for the next one.
  channel.unsubscribe(open.front());
  EXPECT_NE(channel.subscribe(), nullptr);
  EXPECT_EQ(channel.subscribe(), nullptr);
}

TEST(PageChannel, AStreamThatFallsBehindIsClosedAndItsQueueDropped) {
  struct Case {
    const char* what;
    std::size_t events;
    std::size_t payload_bytes;
  };
  const Case cases[] = {
      {"40 drops of 1 MiB", 40, 1024 * 1024},
      {"more small events than the count allows", PageChannel::MAX_QUEUED_EVENTS + 1, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PageChannel channel;
    auto unread = channel.subscribe();
    auto reader = channel.subscribe();
    const std::string text(c.payload_bytes, 'p');
    std::size_t delivered = 0;
    std::size_t most_queued = 0;
    for (std::size_t i = 0; i < c.events; ++i) {
      channel.emit("vyre://drag-drop", nlohmann::json{{"paths", {text}}});
      most_queued = std::max(most_queued, unread->queued_bytes());
      auto lines = reader->take(0ms);
      ASSERT_TRUE(lines.has_value());
      delivered += lines->size();
    }
    EXPECT_LE(most_queued, PageChannel::MAX_QUEUED_BYTES);
    EXPECT_TRUE(unread->fell_behind());
    EXPECT_EQ(unread->queued_bytes(), 0u);
    EXPECT_FALSE(unread->take(0ms).has_value());
    // A stream that keeps up loses nothing: its opening line and every event.
    EXPECT_FALSE(reader->fell_behind());
    EXPECT_EQ(delivered, c.events + 1);
    // The closed stream still counts until its connection is done with it.
    channel.unsubscribe(unread);
    channel.emit("vault-locked", "idle");
    EXPECT_EQ(reader->take(0ms)->size(), 1u);
  }
}

TEST(PageChannel, AnEventLargerThanTheByteBoundStillReachesAStreamThatKeepsUp) {
  PageChannel channel;
  auto reader = channel.subscribe();
  ASSERT_EQ(reader->take(0ms)->size(), 1u);  // the opening line
  channel.emit("vyre://drag-drop", nlohmann::json{{"paths", {std::string(PageChannel::MAX_QUEUED_BYTES + 1, 'p')}}});
  const auto lines = reader->take(0ms);
  ASSERT_TRUE(lines.has_value());
  ASSERT_EQ(lines->size(), 1u);
  EXPECT_GT(lines->front().size(), PageChannel::MAX_QUEUED_BYTES);
  EXPECT_FALSE(reader->fell_behind());
}

}  // namespace
}  // namespace vyre::host
