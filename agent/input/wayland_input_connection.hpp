#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "agent/capture/screen_capture.hpp"
#include "protocol/error.hpp"

struct wl_display;
struct wl_registry;
struct wl_seat;
struct wl_output;
struct zxdg_output_manager_v1;
struct zxdg_output_v1;
struct zwlr_virtual_pointer_manager_v1;
struct zwp_virtual_keyboard_manager_v1;

namespace qx_remote_agent {

// The time stamp of an input request: milliseconds on one steady clock (the protocols leave the
// base open, but every request of a device must share it).
std::uint32_t input_event_time();

// A connection to the Wayland compositor for injecting input: the first seat, the two managers of
// virtual devices (when the compositor has them) and the outputs' places on the desktop. It sends
// only what the socket takes (a client that writes faster than the compositor reads would be cut
// off) and reads events without blocking, so it can be driven from the caller's thread.
class WaylandInputConnection {
 public:
  // Connects to $WAYLAND_DISPLAY and learns its globals and outputs.
  static qx_remote_protocol::Result<std::unique_ptr<WaylandInputConnection>> open();
  WaylandInputConnection(const WaylandInputConnection&) = delete;
  WaylandInputConnection& operator=(const WaylandInputConnection&) = delete;
  ~WaylandInputConnection();

  wl_display* display() const { return display_; }
  wl_seat* seat() const { return seat_; }
  zwlr_virtual_pointer_manager_v1* pointer_manager() const { return pointer_manager_; }
  zwp_virtual_keyboard_manager_v1* keyboard_manager() const { return keyboard_manager_; }
  // WL_SEAT_CAPABILITY_* bits, as the seat last announced them.
  std::uint32_t seat_capabilities() const { return seat_capabilities_; }
  // Every output with its rectangle in desktop (layout) coordinates: id is the output's global.
  std::vector<ScreenMonitor> outputs() const;

  // Sends the requests made so far, waiting while the socket is full (for a bounded time).
  qx_remote_protocol::Status flush();
  // Handles the events that have already arrived.
  qx_remote_protocol::Status dispatch_arrived();
  // Handles events as they come until `done` holds; an error when `limit` passes first.
  qx_remote_protocol::Status dispatch_until(const std::function<bool()>& done,
                                            std::chrono::milliseconds limit);
  // Waits until the compositor has handled every request sent so far.
  qx_remote_protocol::Status roundtrip();

 private:
  struct Output {
    wl_output* output = nullptr;
    zxdg_output_v1* xdg_output = nullptr;
    ScreenMonitor pending;
    bool done = false;
    ScreenMonitor rectangle;
  };

  explicit WaylandInputConnection(wl_display* display);
  void add_global(std::uint32_t name, const char* interface);
  void remove_global(std::uint32_t name);
  void watch_output(std::uint32_t name, Output& output);
  qx_remote_protocol::Status connection_status() const;

  wl_display* display_;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  std::uint32_t seat_capabilities_ = 0;
  zxdg_output_manager_v1* output_manager_ = nullptr;
  zwlr_virtual_pointer_manager_v1* pointer_manager_ = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboard_manager_ = nullptr;
  std::map<std::uint32_t, Output> outputs_;
};

}  // namespace qx_remote_agent
