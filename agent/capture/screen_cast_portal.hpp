#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/error.hpp"

namespace qx_remote_agent {

// One screen the desktop agreed to share: a PipeWire node with the size (and, where the desktop
// says, the position) of the monitor behind it.
struct PortalStream {
  std::uint32_t node_id = 0;
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct ScreenCastRequest {
  // Where the desktop's permission to share again without asking is kept; empty: nowhere.
  std::filesystem::path restore_token_file;
  // How long the person at the desktop may take to answer its prompt or picker.
  std::chrono::milliseconds answer_limit = std::chrono::minutes(2);
  // The keyboard and pointer too, under the same permission: a session of the remote desktop
  // portal, whose one prompt covers the screens and the input.
  bool with_input = false;
};

// The desktop's screen-cast portal on the session bus. `start` asks for the monitors (the desktop
// may show its own picker or prompt) and opens the PipeWire remote that carries them; the sharing
// lasts as long as the object. A sharing started with input also takes the person's input, one
// event a call (the desktop's answer says nothing of the event itself: a key it cannot type is
// dropped without an error).
class ScreenCastPortal {
 public:
  static qx_remote_protocol::Result<ScreenCastPortal> start(const ScreenCastRequest& request);
  // Whether the session bus has a remote desktop portal (a synchronous look at its version).
  static bool remote_desktop_available();
  ScreenCastPortal(ScreenCastPortal&&) noexcept;
  ScreenCastPortal& operator=(ScreenCastPortal&&) noexcept;
  ~ScreenCastPortal();

  const std::vector<PortalStream>& streams() const { return streams_; }
  // The PipeWire remote's file descriptor; the caller owns it from now on (-1 once taken).
  int take_pipewire_remote();

  // Input, for a sharing started with input. Positions are pixels of the stream with `node_id`
  // (relative motion: desktop pixels), buttons and keys evdev codes, or key symbols; the axis is 0 for
  // vertical wheel steps (positive: down) and 1 for horizontal ones (positive: right).
  qx_remote_protocol::Status pointer_motion(double dx, double dy);
  qx_remote_protocol::Status pointer_motion_absolute(std::uint32_t node_id, double x, double y);
  qx_remote_protocol::Status pointer_button(std::int32_t button, bool pressed);
  qx_remote_protocol::Status pointer_axis_discrete(std::uint32_t axis, std::int32_t steps);
  qx_remote_protocol::Status keyboard_keysym(std::uint32_t keysym, bool pressed);
  qx_remote_protocol::Status keyboard_keycode(std::uint32_t key, bool pressed);

 private:
  struct Bus;
  explicit ScreenCastPortal(std::unique_ptr<Bus> bus);

  std::unique_ptr<Bus> bus_;
  std::vector<PortalStream> streams_;
  int pipewire_remote_ = -1;
};

}  // namespace qx_remote_agent
