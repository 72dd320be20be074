#include "controller/desktop/unbounded_channel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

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

TEST(UnboundedChannel, SendingFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_unbounded_channel<int>();
  { auto gone = std::move(receiver); }
  const auto sent = sender.send(1);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().to_string(), "channel closed");
}

}  // namespace
}  // namespace qx_remote_controller::desktop
