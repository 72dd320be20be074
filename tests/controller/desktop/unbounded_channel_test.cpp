#include "controller/desktop/unbounded_channel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qx_remote_controller::desktop {
namespace {

using namespace std::chrono_literals;

TEST(UnboundedChannel, DeliversInOrderAndEndsAfterTheLastSenderIsGone) {
  auto [sender, receiver] = make_unbounded_channel<std::string>();
  {
    const auto second_sender = sender;
    ASSERT_TRUE(sender.send("one"));
    ASSERT_TRUE(second_sender.send("two"));
  }
  EXPECT_EQ(receiver.try_receive(), "one");
  { auto gone = std::move(sender); }
  // Queued values still come out after the channel has closed.
  EXPECT_EQ(receiver.receive(), "two");
  EXPECT_EQ(receiver.receive(), std::nullopt);
}

TEST(UnboundedChannel, ReceiverWaitsForAValueFromAnotherThread) {
  auto [sender, receiver] = make_unbounded_channel<int>();
  EXPECT_EQ(receiver.receive_for(10ms), std::nullopt);
  std::thread writer([sender = std::move(sender)] {
    std::this_thread::sleep_for(20ms);
    (void)sender.send(7);
  });
  EXPECT_EQ(receiver.receive(), 7);
  writer.join();
  EXPECT_EQ(receiver.receive(), std::nullopt);
}

// Many senders at once, as the window and the worker's helpers send: nothing lost, each sender's
// values in its own order, and the end seen once the last of them is gone.
TEST(UnboundedChannel, ConcurrentSendersLoseNothingAndKeepTheirOrder) {
  constexpr int kSenders = 4;
  constexpr int kValuesEach = 2000;
  auto [sender, receiver] = make_unbounded_channel<std::pair<int, int>>();
  std::vector<std::thread> senders;
  for (int id = 0; id < kSenders; ++id) {
    senders.emplace_back([id, own = sender] {
      for (int n = 0; n < kValuesEach; ++n) ASSERT_TRUE(own.send({id, n}));
    });
  }
  { auto last = std::move(sender); }
  std::vector<int> next(kSenders, 0);
  while (const auto value = receiver.receive()) {
    const auto [id, n] = *value;
    ASSERT_EQ(n, next[id]) << "sender " << id;
    ++next[id];
  }
  for (auto& thread : senders) thread.join();
  EXPECT_EQ(next, std::vector<int>(kSenders, kValuesEach));
}

TEST(UnboundedChannel, SendingFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_unbounded_channel<int>();
  { auto gone = std::move(receiver); }
  const auto sent = sender.send(1);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().to_string(), "channel closed");
}

}  // namespace
}  // namespace qx_remote_controller::desktop
