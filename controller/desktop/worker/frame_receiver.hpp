#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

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
class FrameReceiver {
 public:
  // Nothing for a message that is not a frame message or for a stale frame; an error for a frame
  // that cannot be read, opened or decoded.
  qx_remote_protocol::Result<std::optional<event::RemoteFrame>> receive(
      const nlohmann::json& message, const qx_remote_protocol::FrameCipher& cipher);

 private:
  std::vector<std::uint8_t> payload_;
  std::vector<std::uint8_t> scratch_;
  std::optional<std::uint64_t> last_shown_;
  bool stale_logged_ = false;
};

}  // namespace qx_remote_controller::desktop
