#pragma once

#include <memory>

#include "agent/capture/screen_capture.hpp"
#include "protocol/error.hpp"
#include "protocol/input_event.hpp"

namespace qx_remote_agent {

// Applies the controller's input to this desktop: one implementation per kind of desktop session.
// Only a session whose local user chose "View and control" gets one.
class InputInjector {
 public:
  virtual ~InputInjector() = default;

  // Pointer moves, buttons, wheel steps, keys and text. Pointer positions are 0..65535 across
  // `monitor`, the monitor whose frames the controller sees. Other kinds are not input and are
  // ignored. An error means the desktop can no longer be reached; a key that has no symbol here is
  // not an error (it is skipped).
  virtual qx_remote_protocol::Status apply(const qx_remote_protocol::InputEvent& event,
                                           const ScreenMonitor& monitor) = 0;

  // Releases every key and button that `apply` pressed and did not release, and undoes what the
  // injector changed on the desktop for the session (such as keys bound for text). Called at every
  // end of a session; safe to call more than once.
  virtual void release_all() = 0;

  // The screen capture the desktop granted together with the input, where one permission covers
  // both (the remote desktop portal): the session shows it rather than ask the desktop a second
  // time. Nothing where capture is opened on its own, and after the first call.
  virtual std::unique_ptr<ScreenCapture> take_paired_capture() { return nullptr; }
};

}  // namespace qx_remote_agent
