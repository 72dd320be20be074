/*
 * Feeds a ready-made image through the agent's frame producer in place of a live screen. The
 * message helper wraps a copy of the image in a screen, hands that to a new producer and seals the
 * result with the fixed-key cipher.
 */
#include "bench/support/prepared_screen.hpp"

#include <nlohmann/json.hpp>

#include "agent/frame/frame_producer.hpp"

namespace qx_remote_bench {

using qx_remote_agent::CapturedImage;
using qx_remote_agent::ScreenMonitor;

qx_remote_protocol::Result<std::vector<ScreenMonitor>> PreparedScreen::list_monitors() {
  return std::vector<ScreenMonitor>{{1, true, 0, 0, image_.width, image_.height}};
}

// Assigning into the existing vector keeps its capacity, so repeated captures into one image do
// not allocate again.
qx_remote_protocol::Status PreparedScreen::capture(const ScreenMonitor&, CapturedImage& image) {
  image.width = image_.width;
  image.height = image_.height;
  image.rgba.assign(image_.rgba.begin(), image_.rgba.end());
  return {};
}

qx_remote_protocol::FrameCipher bench_cipher() {
  std::array<std::uint8_t, 32> key{};
  key.fill(7);
  return qx_remote_protocol::FrameCipher(qx_remote_protocol::SessionKey(key),
                                         qx_remote_protocol::SessionUuid(std::array<std::uint8_t, 16>{}),
                                         qx_remote_protocol::NoncePrefix{1, 2, 3, 4});
}

// Producer and cipher are new on each call, so nothing carries over between messages. The result
// is unwrapped without a branch for failure, so the image must be one the producer can encode.
std::string frame_message_text(const CapturedImage& image) {
  qx_remote_agent::FrameProducer producer(std::make_unique<PreparedScreen>(image));
  auto cipher = bench_cipher();
  std::uint16_t selected_monitor = 0;
  return producer
      .encrypted_frame_message(cipher, 1, false, selected_monitor, qx_remote_agent::webrtc_capture_profile)
      .value()
      ->dump();
}

}  // namespace qx_remote_bench
