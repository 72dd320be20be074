#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qx_remote_test {

// One input event as an X client saw it.
struct X11RecordedInput {
  enum class Kind { Motion, ButtonPress, ButtonRelease, KeyPress, KeyRelease };
  Kind kind = Kind::Motion;
  std::int16_t x = 0;  // the pointer on the root window
  std::int16_t y = 0;
  std::uint8_t detail = 0;   // the button or keycode
  std::uint16_t state = 0;   // modifiers and buttons down before the event
  std::uint32_t keysym = 0;  // keys: the symbol from the map as it stood when the key was handled
  std::string text;          // keys: the symbol's text (UTF-8), empty for a symbol without one
  std::chrono::steady_clock::time_point seen_at;  // when the client handled it
};

// An X client that records what the pointer and keyboard do: a window over the whole screen that
// has the keyboard focus, handled on a thread of its own as a program's event loop would. Like
// toolkits, it reads the keyboard map again on every MappingNotify and resolves each key with the
// map it has when it gets to the key (Shift picks the second column).
class X11InputRecorder {
 public:
  explicit X11InputRecorder(const std::string& display);
  ~X11InputRecorder();
  X11InputRecorder(const X11InputRecorder&) = delete;
  X11InputRecorder& operator=(const X11InputRecorder&) = delete;

  bool ready() const { return ready_; }

  // The events recorded since the last call, once `done` holds for them or `limit` passed.
  std::vector<X11RecordedInput> take_until(
      const std::function<bool(const std::vector<X11RecordedInput>&)>& done,
      std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The same, once there are at least `count`.
  std::vector<X11RecordedInput> take(std::size_t count,
                                     std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  struct Client;
  void run();

  std::unique_ptr<Client> client_;
  bool ready_ = false;
  int wake_[2] = {-1, -1};
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<X11RecordedInput> recorded_;
  std::thread thread_;
};

// What the X server itself says is down, and its keyboard map, asked over a connection of its own.
struct X11InputState {
  bool any_key_down = true;
  std::uint16_t pointer_state = 0xffff;     // buttons and modifiers down
  std::vector<std::uint32_t> keyboard_map;  // keysyms, keycode by keycode
};

X11InputState x11_input_state(const std::string& display);

// What the key presses among these events typed.
std::string typed_text(const std::vector<X11RecordedInput>& events);

}  // namespace qx_remote_test
