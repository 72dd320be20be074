// The controller's reading of frame messages: what it shows and what it drops.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/frame/av1_screen_encoder.hpp"
#include "client_core/transport/relay_message.hpp"
#include "controller/desktop/worker/frame_receiver.hpp"
#include "tests/protocol/session_fixtures.hpp"

namespace {

using qx_remote_controller::desktop::FrameReceiver;
using qx_remote_protocol::FrameCipher;
using qx_remote_protocol::testing::test_key;
using qx_remote_protocol::testing::test_session;

// The target's frames 0, 1, 2, ... of a 2 × 1 picture whose first byte is the frame's number.
class SealedFrames {
 public:
  nlohmann::json next() {
    const std::uint8_t n = count_++;
    const std::vector<std::uint8_t> rgba{n, 0, 0, 255, 0, 0, 0, 255};
    auto sealed = sealer_.encrypt_frame({"rgba8", 2, 1, 0, 1, false}, rgba);
    EXPECT_TRUE(sealed.has_value());
    return qx_remote_client_core::transport::frame_message(n + 1, nlohmann::json(*sealed));
  }
  FrameCipher opener() const { return {test_key(), test_session(), {9, 9, 9, 9}}; }

 private:
  FrameCipher sealer_{test_key(), test_session(), {1, 2, 3, 4}};
  std::uint8_t count_ = 0;
};

TEST(FrameReceiverTest, ReplayedAndOlderFramesAreDroppedAndLoggedOncePerSession) {
  SealedFrames target;
  const FrameCipher cipher = target.opener();
  std::vector<nlohmann::json> sent;
  for (int i = 0; i < 4; ++i) sent.push_back(target.next());

  FrameReceiver receiver;
  // What a relay in the middle passes on, and the picture (first byte) the viewer gets for each.
  const struct {
    int frame;
    std::optional<int> shown;
  } passed_on[] = {{0, 0}, {2, 2}, {2, std::nullopt}, {1, std::nullopt}, {0, std::nullopt}, {3, 3}};
  ::testing::internal::CaptureStderr();
  for (const auto& step : passed_on) {
    auto frame = receiver.receive(sent[step.frame], cipher);
    ASSERT_TRUE(frame.has_value()) << frame.error().to_string();
    ASSERT_EQ(frame->has_value(), step.shown.has_value()) << "frame " << step.frame;
    if (step.shown) {
      EXPECT_EQ((**frame).rgba.at(0), *step.shown);
    }
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "controller_stale_frame_dropped=2 last_shown=2\n");

  // The next session's receiver starts afresh.
  FrameReceiver next_session;
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(next_session.receive(sent[1], cipher).value().has_value());
  EXPECT_FALSE(next_session.receive(sent[0], cipher).value().has_value());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "controller_stale_frame_dropped=0 last_shown=1\n");
}

// A codec frame that does not decode is not the end of the session: nothing is shown and the target
// is asked for a key frame, again only after a while, until one decodes. A target that answers with
// nothing decodable ends the session with the decoder's error.
TEST(FrameReceiverTest, AnUndecodableCodecFrameAsksForAKeyFrameUntilOneDecodes) {
  FrameCipher sealer{test_key(), test_session(), {1, 2, 3, 4}};
  const FrameCipher opener{test_key(), test_session(), {9, 9, 9, 9}};
  qx_remote_agent::Av1ScreenEncoder encoder;
  qx_remote_agent::CapturedImage picture{64, 48, std::vector<std::uint8_t>(64 * 48 * 4, 200)};
  std::uint64_t seq = 1;
  const auto sealed = [&](std::span<const std::uint8_t> payload) {
    auto frame = sealer.encrypt_frame({"av1", 64, 48, 0, 1, false}, payload);
    EXPECT_TRUE(frame.has_value());
    return qx_remote_client_core::transport::frame_message(seq++, nlohmann::json(*frame));
  };
  const auto encoded = [&](bool key_frame) {
    auto bytes = encoder.encode(picture, key_frame);
    EXPECT_TRUE(bytes.has_value());
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
  };
  const auto key_frame = encoded(true);
  const auto inter_frame = encoded(false);

  FrameReceiver receiver;
  const auto now = FrameReceiver::Clock::now();
  ::testing::internal::CaptureStderr();
  // An inter frame with no key frame before it, then garbage: neither is shown.
  for (const auto& payload : {inter_frame, std::vector<std::uint8_t>{0x12, 0x00, 0x0a, 0xff}}) {
    auto frame = receiver.receive(sealed(payload), opener);
    ASSERT_TRUE(frame.has_value()) << frame.error().to_string();
    EXPECT_FALSE(frame->has_value());
  }
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              testing::StartsWith("controller_frame_undecodable=0 "));
  EXPECT_TRUE(receiver.key_frame_request_due(now));
  EXPECT_FALSE(receiver.key_frame_request_due(now + FrameReceiver::key_frame_request_interval / 2));
  EXPECT_TRUE(receiver.key_frame_request_due(now + FrameReceiver::key_frame_request_interval));

  auto shown = receiver.receive(sealed(key_frame), opener);
  ASSERT_TRUE(shown.has_value()) << shown.error().to_string();
  ASSERT_TRUE(shown->has_value());
  EXPECT_EQ((**shown).rgba.size(), 64u * 48 * 4);
  EXPECT_FALSE(receiver.key_frame_request_due(now + 10 * FrameReceiver::key_frame_request_interval));

  FrameReceiver hopeless;
  for (int request = 0; request < FrameReceiver::unanswered_key_frame_requests; ++request) {
    auto frame = hopeless.receive(sealed(inter_frame), opener);
    ASSERT_TRUE(frame.has_value()) << frame.error().to_string();
    EXPECT_TRUE(hopeless.key_frame_request_due(now + request * FrameReceiver::key_frame_request_interval));
  }
  EXPECT_FALSE(hopeless.receive(sealed(inter_frame), opener).has_value());
}

}  // namespace
