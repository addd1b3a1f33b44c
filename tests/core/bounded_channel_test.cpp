#include "core/bounded_channel.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

namespace vyre {
namespace {

// A tiny channel between busy senders, so both sides keep sleeping and waking each other; the
// receiver takes values one at a time, then all at once. A wake-up lost on either edge hangs
// the test.
TEST(BoundedChannel, EverySenderArrivesInItsOwnOrderThenTheChannelCloses) {
  constexpr std::uint64_t kSenders = 3;
  constexpr std::uint64_t kValues = 3000;
  for (const bool all_at_once : {false, true}) {
    SCOPED_TRACE(all_at_once ? "receive_all" : "receive");
    BoundedChannel<std::uint64_t> channel(2, kSenders);
    std::vector<std::thread> senders;
    for (std::uint64_t s = 0; s < kSenders; ++s) {
      senders.emplace_back([&channel, s] {
        for (std::uint64_t k = 0; k < kValues; ++k) {
          std::uint64_t value = s * kValues + k;
          EXPECT_TRUE(channel.send(value));
        }
        channel.sender_done();
      });
    }
    std::vector<std::uint64_t> next(kSenders, 0);
    std::uint64_t received = 0;
    std::vector<std::uint64_t> batch;
    for (;;) {
      batch.clear();
      if (all_at_once) {
        if (!channel.receive_all(batch)) break;
        EXPECT_FALSE(batch.empty());
      } else {
        const std::optional<std::uint64_t> value = channel.receive();
        if (!value) break;
        batch.push_back(*value);
      }
      for (const std::uint64_t value : batch) {
        const std::uint64_t sender = value / kValues;
        ASSERT_LT(sender, kSenders);
        EXPECT_EQ(value % kValues, next[sender]);
        next[sender] = value % kValues + 1;
        ++received;
      }
    }
    for (auto& sender : senders) sender.join();
    EXPECT_EQ(received, kSenders * kValues);
    EXPECT_FALSE(channel.receive());
    batch.clear();
    EXPECT_FALSE(channel.receive_all(batch));
    EXPECT_TRUE(batch.empty());
  }
}

// A receiver that gives up frees a sender waiting on a full channel; nothing sent after that
// is accepted.
TEST(BoundedChannel, AReceiverThatLeavesReleasesAWaitingSender) {
  BoundedChannel<int> channel(1, 1);
  std::optional<bool> second_send;
  std::thread sender([&] {
    int first = 1;
    int second = 2;
    channel.send(first);
    second_send = channel.send(second);  // the channel is full: waits until the receiver leaves
    EXPECT_EQ(second, 2);                // a refused value is left with its sender
  });
  channel.receiver_done();
  sender.join();
  ASSERT_TRUE(second_send.has_value());
  EXPECT_FALSE(*second_send);
}

}  // namespace
}  // namespace vyre
