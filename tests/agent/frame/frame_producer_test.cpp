/*
 * Follows a frame from a made-up desktop to the pixels a controller would show. The producer lists
 * and captures monitors through the fake screen, then bounds, encodes and encrypts the picture
 * into a relay message, and the helper on the other side parses, decrypts and decodes that message
 * with the client's own code. Both sides share one key and session, while the selected monitor
 * index belongs to the fixture and is corrected by the producer. Tests set up the screen before
 * asking for a frame, then compare the received header and pixels.
 */
#include "agent/frame/frame_producer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <random>

#include "agent/capture/synthetic_pattern.hpp"
#include "client_core/media/decode_frame_payload.hpp"
#include "client_core/transport/relay_message.hpp"

namespace qx_remote_agent {
namespace {

using qx_remote_protocol::Error;
using qx_remote_protocol::FrameCipher;
using qx_remote_protocol::FrameHeader;
using qx_remote_protocol::Result;
using qx_remote_protocol::Status;

constexpr std::array<std::uint8_t, 32> key_bytes = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                                    12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                                    23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const qx_remote_protocol::SessionUuid session_id(std::array<std::uint8_t, 16>{
    0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0x4d, 0xef, 0x80, 1, 2, 3, 4, 5, 6, 7});

// The controller below uses another prefix than the sender and still opens the frames, so key and
// session must agree between the two, but the prefix need not.
FrameCipher cipher_with_nonce_prefix(std::uint8_t prefix) {
  return FrameCipher(qx_remote_protocol::SessionKey(std::span<const std::uint8_t, 32>(key_bytes)), session_id,
                     {prefix, prefix, prefix, prefix});
}

// A desktop made of monitors whose images are filled by a callback, with failures on demand.
class FakeScreen final : public ScreenCapture {
 public:
  std::vector<ScreenMonitor> monitors;
  // The red byte carries the identifier, which lets a test read from the received pixels which
  // monitor was captured. Identifiers must stay below 256, or the cast would make two monitors
  // look alike.
  std::function<void(const ScreenMonitor&, CapturedImage&)> draw = [](const ScreenMonitor& monitor,
                                                                      CapturedImage& image) {
    // Every monitor a flat colour made of its identifier.
    image.width = monitor.width;
    image.height = monitor.height;
    // The pixels are appended, so whatever the buffer held before has to go first.
    image.rgba.clear();
    for (std::size_t i = 0; i < std::size_t{monitor.width} * monitor.height; ++i)
      image.rgba.insert(image.rgba.end(), {static_cast<std::uint8_t>(monitor.id), 0, 0, 255});
  };
  std::optional<Error> listing_error;
  std::optional<Error> capture_error;
  std::vector<std::uint32_t> captured_ids;

  Result<std::vector<ScreenMonitor>> list_monitors() override {
    if (listing_error) return std::unexpected(*listing_error);
    return monitors;
  }
  Status capture(const ScreenMonitor& monitor, CapturedImage& image) override {
    // Failing before the identifier is noted keeps captured_ids to the captures that were really
    // drawn.
    if (capture_error) return std::unexpected(*capture_error);
    captured_ids.push_back(monitor.id);
    draw(monitor, image);
    return {};
  }
};

ScreenMonitor monitor(std::uint32_t id, bool primary, std::int32_t x, std::int32_t y) {
  return {id, primary, x, y, 64, 48};
}

// What the controller gets out of a frame message: the authenticated header and the RGBA image.
struct Received {
  FrameHeader header;
  std::vector<std::uint8_t> rgba;
};

// Takes the whole way back from message to pixels. A picture that cannot be decoded is reported as
// a test failure and returned as an empty buffer.
Received open_on_controller(const nlohmann::json& message) {
  // Through text, as on the wire.
  const auto envelope =
      qx_remote_client_core::transport::require_frame(nlohmann::json::parse(message.dump()));
  EXPECT_TRUE(envelope.has_value());
  const auto frame = qx_remote_protocol::read_encrypted_frame(*envelope);
  EXPECT_TRUE(frame.has_value()) << frame.error().to_string();
  const FrameCipher controller = cipher_with_nonce_prefix(0);
  const auto payload = controller.decrypt(*frame);
  EXPECT_TRUE(payload.has_value());
  auto rgba = qx_remote_client_core::media::decode_frame_payload(frame->header, *payload);
  EXPECT_TRUE(rgba.has_value()) << rgba.error().to_string();
  return {frame->header, rgba.value_or(std::vector<std::uint8_t>{})};
}

class FrameProducerTest : public ::testing::Test {
 protected:
  // The producer owns the screen, and this pointer only reaches into it to set up a test. It must
  // be declared before producer_, because members are initialised in order and producer_ is built
  // from it.
  FakeScreen* screen_ = new FakeScreen;
  FrameProducer producer_{std::unique_ptr<ScreenCapture>(screen_)};
  FrameCipher cipher_ = cipher_with_nonce_prefix(9);
  // Passed by reference: the producer writes back the index it really used, and the tests read it
  // afterwards.
  std::uint16_t selected_monitor_ = 0;

  // This producer sends every picture: a frame always comes out unless production fails.
  Result<nlohmann::json> produce(bool synthetic = false) {
    // The result has two layers: an error when production fails, and an empty optional when there
    // is nothing to send. The latter is turned into an error here, so that a test has one thing to
    // check.
    auto message =
        producer_.encrypted_frame_message(cipher_, 12, synthetic, selected_monitor_, webrtc_capture_profile);
    if (!message) return std::unexpected(std::move(message.error()));
    if (!*message) return qx_remote_protocol::fail("no frame");
    return std::move(**message);
  }
};

TEST_F(FrameProducerTest, SyntheticPatternArrivesExactlyAsLosslessFrame) {
  // The pattern needs no monitor: the list is empty, an index of 5 is set back to 0, and the
  // screen is not captured.
  selected_monitor_ = 5;
  const auto message = produce(true);
  ASSERT_TRUE(message.has_value()) << message.error().to_string();
  EXPECT_EQ((*message)["type"], "relay");
  EXPECT_EQ((*message)["seq"], 12);
  EXPECT_EQ((*message)["payload"]["kind"], "frame");
  EXPECT_EQ(selected_monitor_, 0);
  EXPECT_TRUE(screen_->captured_ids.empty());
  EXPECT_EQ(cipher_.next_sequence(), 1u);

  const Received received = open_on_controller(*message);
  EXPECT_EQ(received.header.width, 320u);
  EXPECT_EQ(received.header.height, 180u);
  EXPECT_EQ(received.header.monitor_index, 0);
  EXPECT_EQ(received.header.monitor_count, 1);
  EXPECT_EQ(received.header.pixel_format, "rgba8");
  EXPECT_TRUE(received.header.compressed);
  CapturedImage pattern;
  draw_synthetic_pattern(pattern);
  EXPECT_EQ(received.rgba, pattern.rgba);
}

TEST_F(FrameProducerTest, NumbersMonitorsPrimaryFirstThenByPositionThenIdentifier) {
  // Monitor 3 leads as the primary despite x = 500, then 7 at x = -1920. At x = 100 the smaller y
  // goes first, and 4 and 5 share a position, so the identifier decides, although 5 is listed
  // before 4.
  screen_->monitors = {monitor(9, false, 100, 0), monitor(3, true, 500, 0), monitor(5, false, 100, -50),
                       monitor(4, false, 100, -50), monitor(7, false, -1920, 0)};
  const std::uint32_t expected_order[] = {3, 7, 4, 5, 9};
  for (std::uint16_t index = 0; index < 5; ++index) {
    selected_monitor_ = index;
    const auto message = produce();
    ASSERT_TRUE(message.has_value()) << message.error().to_string();
    const Received received = open_on_controller(*message);
    EXPECT_EQ(received.header.monitor_index, index);
    EXPECT_EQ(received.header.monitor_count, 5);
    ASSERT_FALSE(received.rgba.empty());
    EXPECT_EQ(received.rgba[0], expected_order[index]) << "index " << index;
  }
}

// Index 0 is the first in the sorted order, not in the listing, so the fallback captures the
// primary with identifier 2.
TEST_F(FrameProducerTest, SelectionOfAMissingMonitorFallsBackToTheFirst) {
  screen_->monitors = {monitor(1, false, 0, 0), monitor(2, true, 64, 0)};
  selected_monitor_ = 3;
  const auto message = produce();
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(selected_monitor_, 0);
  const Received received = open_on_controller(*message);
  EXPECT_EQ(received.header.monitor_index, 0);
  EXPECT_EQ(received.header.monitor_count, 2);
  EXPECT_THAT(screen_->captured_ids, ::testing::ElementsAre(2u));
}

TEST_F(FrameProducerTest, OffersAtMost32Monitors) {
  for (std::uint32_t id = 0; id < 40; ++id)
    screen_->monitors.push_back(monitor(id, false, static_cast<int>(id) * 64, 0));
  // No monitor is primary and x grows with the identifier, so index and identifier agree. Monitors
  // 32 and 39 exist but lie beyond the limit, and selecting them falls back to index 0.
  for (const auto& [selected, expected_index, expected_id] :
       {std::tuple{31, 31, 31u}, std::tuple{32, 0, 0u}, std::tuple{39, 0, 0u}}) {
    selected_monitor_ = static_cast<std::uint16_t>(selected);
    const auto message = produce();
    ASSERT_TRUE(message.has_value());
    const Received received = open_on_controller(*message);
    EXPECT_EQ(received.header.monitor_count, 32);
    EXPECT_EQ(received.header.monitor_index, expected_index);
    EXPECT_EQ(screen_->captured_ids.back(), expected_id);
  }
}

// Each stage removes the previous failure before setting up the next, since an earlier one would
// end the call first. The sequence number is compared once at the end, covering all four failures.
TEST_F(FrameProducerTest, CaptureFailuresEndTheCallWithoutTakingASequenceNumber) {
  const std::uint64_t before = cipher_.next_sequence();
  auto message = produce();
  ASSERT_FALSE(message.has_value());
  EXPECT_EQ(message.error().to_string(), "no screen monitor is available");

  screen_->listing_error = Error("no X display is reachable", Error("DISPLAY is not set"));
  message = produce();
  ASSERT_FALSE(message.has_value());
  EXPECT_EQ(message.error().to_string(), "no X display is reachable: DISPLAY is not set");

  screen_->listing_error.reset();
  screen_->monitors = {monitor(1, true, 0, 0)};
  screen_->capture_error = Error("screen capture failed");
  message = produce();
  ASSERT_FALSE(message.has_value());
  EXPECT_EQ(message.error().to_string(), "screen capture failed");

  screen_->capture_error.reset();
  screen_->draw = [](const ScreenMonitor&, CapturedImage& image) {
    // 64x48 needs 12288 bytes, so 100 cannot be a whole picture.
    image = {64, 48, std::vector<std::uint8_t>(100)};
  };
  message = produce();
  ASSERT_FALSE(message.has_value());
  EXPECT_EQ(message.error().to_string(), "screen capture returned an invalid RGBA frame");
  EXPECT_EQ(cipher_.next_sequence(), before);
}

// Peak signal-to-noise ratio in decibels over all bytes, alpha included. Both buffers must have
// the same length. The subtraction is done in int, so negative differences do not wrap, and
// identical pictures give infinity.
double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  double squared = 0;
  for (std::size_t i = 0; i < a.size(); ++i) squared += (a[i] - b[i]) * (a[i] - b[i]);
  return 10 * std::log10(255.0 * 255.0 / (squared / a.size()));
}

TEST_F(FrameProducerTest, PhotoLikeScreenTravelsAsJpegCloseToTheOriginal) {
  // Gradients with light noise: zstd cannot get it under the limit, JPEG can.
  CapturedImage photo{1280, 720, {}};
  std::mt19937 random(1);
  for (std::uint32_t y = 0; y < photo.height; ++y) {
    for (std::uint32_t x = 0; x < photo.width; ++x) {
      // From -3 to 3.
      const int noise = static_cast<int>(random() % 7) - 3;
      // x / 5 is unsigned, so at x = 0 a noise of -3 wraps to a huge number. clamp<int> turns it
      // back into -3 before limiting it to 0. At the right edge 255 + 3 is cut to 255, while blue
      // stays within 125 to 131 and needs no clamp.
      photo.rgba.insert(photo.rgba.end(), {static_cast<std::uint8_t>(std::clamp<int>(x / 5 + noise, 0, 255)),
                                           static_cast<std::uint8_t>(std::clamp<int>(y / 3 + noise, 0, 255)),
                                           static_cast<std::uint8_t>(128 + noise), 255});
    }
  }
  screen_->monitors = {ScreenMonitor{1, true, 0, 0, 1280, 720}};
  screen_->draw = [&](const ScreenMonitor&, CapturedImage& image) { image = photo; };
  const auto message = produce();
  ASSERT_TRUE(message.has_value()) << message.error().to_string();
  const Received received = open_on_controller(*message);
  EXPECT_EQ(received.header.pixel_format, "jpeg");
  EXPECT_FALSE(received.header.compressed);
  // Checked before psnr, which reads both buffers by the same index: a picture shrunk on the way
  // would have fewer bytes.
  ASSERT_EQ(received.header.width, 1280u);
  ASSERT_EQ(received.rgba.size(), photo.rgba.size());
  // 35 dB corresponds to a mean squared error of about 20.6, or roughly 4.5 levels per byte.
  EXPECT_GT(psnr(received.rgba, photo.rgba), 35.0);
}

TEST_F(FrameProducerTest, LargeMonitorIsBoundedBeforeEncoding) {
  // 2560x1440 is scaled by 1920 / 2560 = 0.75, which gives 1920x1080. Identifier 1 makes each
  // pixel {1, 0, 0, 255}.
  screen_->monitors = {ScreenMonitor{1, true, 0, 0, 2560, 1440}};
  const auto message = produce();
  ASSERT_TRUE(message.has_value()) << message.error().to_string();
  const Received received = open_on_controller(*message);
  EXPECT_EQ(received.header.width, 1920u);
  EXPECT_EQ(received.header.height, 1080u);
  EXPECT_EQ(received.header.pixel_format, "rgba8");
  // A flat colour stays exactly flat through Lanczos3 and zstd.
  std::vector<std::uint8_t> expected;
  for (std::size_t i = 0; i < std::size_t{1920} * 1080; ++i) expected.insert(expected.end(), {1, 0, 0, 255});
  EXPECT_EQ(received.rgba, expected);
}

}  // namespace
}  // namespace qx_remote_agent
