#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "client_core/media/av1_frame_decoder.hpp"
#include "controller/desktop/event.hpp"
#include "protocol/error.hpp"
#include "protocol/frame_cipher.hpp"

namespace qx_remote_controller::desktop {

// Turns the target's frame messages into `RemoteFrame` events: frame envelope, encrypted frame,
// open, decode. The buffers of the sealed and opened payload are reused from frame to frame; only
// the pixels handed to the window are new for each frame. One receiver serves one session.
//
// Frame sequences only ever grow at the target, but the frames pass through the control plane's
// relay, which could hold some back and show them later, or show one twice: a frame whose
// authenticated sequence is not larger than the last one shown is dropped, so the viewer never
// sees an older screen than the one it saw. The first such frame of a session is logged.
//
// Frames in the screen codec build on the ones before: one that cannot be decoded is not shown, and
// the receiver asks the target for a key frame (see key_frame_request_due) until one decodes. A target
// whose frames still do not decode after a few requests ends the session with the decoder's error.
class FrameReceiver {
 public:
  using Clock = std::chrono::steady_clock;
  // A key frame the target was asked for may still be on its way: ask again only after this long.
  static constexpr Clock::duration key_frame_request_interval = std::chrono::seconds(1);
  // Requests answered by nothing that decodes before the session is given up.
  static constexpr int unanswered_key_frame_requests = 3;

  // Nothing for a message that is not a frame message, for a stale frame and for a codec frame that
  // did not decode; an error for a frame that cannot be read or opened, a whole picture that cannot
  // be decoded, and a codec frame that does not decode although key frames were asked for.
  qx_remote_protocol::Result<std::optional<event::RemoteFrame>> receive(
      const nlohmann::json& message, const qx_remote_protocol::FrameCipher& cipher);

  // True when the target is to be asked for a key frame now; it then counts as asked at `now`.
  bool key_frame_request_due(Clock::time_point now);

 private:
  std::vector<std::uint8_t> payload_;
  std::vector<std::uint8_t> scratch_;
  std::optional<std::uint64_t> last_shown_;
  bool stale_logged_ = false;
  qx_remote_client_core::media::Av1FrameDecoder codec_;
  bool key_frame_wanted_ = false;
  std::optional<Clock::time_point> key_frame_asked_at_;
  int key_frame_requests_ = 0;
};

}  // namespace qx_remote_controller::desktop
