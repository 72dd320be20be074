#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/spawned_process.hpp"

namespace qx_remote_test {

// One input event as a program on the desktop received it.
struct WaylandRecordedInput {
  enum class Kind { Motion, Button, Axis, Key };
  Kind kind = Kind::Motion;
  std::string output;  // the output showing the window the event went to (empty: unnamed)
  double x = 0;        // Motion (also for the pointer entering a window): window coordinates
  double y = 0;
  std::uint32_t code = 0;  // Button: evdev button code; Axis: WL_POINTER_AXIS_*; Key: evdev key code
  bool pressed = false;    // Button, Key
  double value = 0;        // Axis
  std::int32_t discrete = 0;
  std::string text;  // Key, when pressed: the UTF-8 the key gives under the modifiers of the moment
};

// A Wayland client that covers each output of a desktop with a fullscreen window and records the
// pointer and keyboard input those windows receive, resolving keys through the keyboard map and
// modifiers the compositor sends. Runs on a thread of its own from construction to destruction.
class WaylandInputRecorder {
 public:
  // `environment` names the desktop (XDG_RUNTIME_DIR and WAYLAND_DISPLAY).
  explicit WaylandInputRecorder(const SpawnedProcess::Environment& environment);
  WaylandInputRecorder(const WaylandInputRecorder&) = delete;
  WaylandInputRecorder& operator=(const WaylandInputRecorder&) = delete;
  ~WaylandInputRecorder();

  // Waits until every output shows its window and the compositor has seen the recorder bind the
  // seat's pointer and keyboard as they are now: from then on no input is lost to the recorder.
  // Call it again after the seat's devices change.
  bool wait_until_ready(std::chrono::milliseconds limit);
  // Waits until `done` holds for the events recorded so far.
  bool wait_until(const std::function<bool(const std::vector<WaylandRecordedInput>&)>& done,
                  std::chrono::milliseconds limit);
  std::vector<WaylandRecordedInput> events() const;
  // The evdev codes of the keys and buttons held down as the windows see them now.
  std::set<std::uint32_t> held_keys() const;
  std::set<std::uint32_t> held_buttons() const;
  // Why the recorder stopped, if it did.
  std::string failure() const;

 private:
  struct Client;
  void run(std::string socket);
  void wake();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<WaylandRecordedInput> events_;
  std::set<std::uint32_t> held_keys_;
  std::set<std::uint32_t> held_buttons_;
  bool ready_ = false;
  bool check_ready_ = false;
  bool stopping_ = false;
  std::string failure_;
  int wake_fd_ = -1;
  std::thread thread_;
};

}  // namespace qx_remote_test
