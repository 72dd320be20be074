#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "controller/desktop/state/desktop_app.hpp"

namespace qx_remote_controller::desktop {

inline constexpr float zoom_min = 0.25F;
inline constexpr float zoom_max = 2.0F;
inline constexpr float zoom_step = 0.25F;
inline constexpr float height_below_picture = 36.0F;
inline constexpr float minimum_picture_height = 220.0F;
inline constexpr std::size_t text_chunk_length = 64;  // Unicode scalar values per text event
inline constexpr std::string_view hd_profile = "adaptive-1920-v1";

struct Point {
  float x = 0;
  float y = 0;
};
struct Size {
  float width = 0;
  float height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};
struct Rect {
  Point min;
  Point max;
  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
  // Edges included.
  bool contains(Point p) const { return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y; }
};

// The local input of one frame, as the window system delivered it, in order. `shortcut_held` is
// any of Ctrl, the left Alt or the command (super) key at the time of the event: what makes a
// character key part of a shortcut rather than typing (AltGr and Shift type characters).
namespace raw_input {
struct Text {
  std::string text;  // UTF-8
  bool shortcut_held = false;
};
struct Key {
  std::int32_t keycode = 0;  // an SDL key code
  bool pressed = false;
  bool shortcut_held = false;
};
struct PointerMove {
  Point position;
};
struct PointerButton {
  std::optional<qx_remote_protocol::PointerButton> button;  // none: a button we do not forward
  bool pressed = false;
  Point position;
};
struct Wheel {
  float delta_x = 0;  // positive: to the right
  float delta_y = 0;  // positive: away from the user
};
}  // namespace raw_input
using RawInput = std::variant<raw_input::Text, raw_input::Key, raw_input::PointerMove,
                              raw_input::PointerButton, raw_input::Wheel>;

// The height of the picture area below the toolbar.
float picture_area_height(float available_height);
// The drawn size of a frame: fitted into the area, or at `zoom` of one remote pixel per physical
// pixel (`pixels_per_point` physical pixels in one point).
Size picture_size(std::uint64_t frame_width, std::uint64_t frame_height, Size area, bool fit_to_window,
                  float zoom, float pixels_per_point);
// The picture of `size` centred in a region of `region` size whose top-left corner is `origin`.
Rect centred(Point origin, Size region, Size size);

void zoom_out(DesktopApp& app);
void zoom_in(DesktopApp& app);
void zoom_to_100(DesktopApp& app);
std::string zoom_percent(float zoom);

// A coordinate across a picture edge as 0..65535 (either edge included).
std::uint16_t normalise_coordinate(float position, float minimum, float extent);
// A local wheel delta as the remote's wheel units: inverted, times four, signed 16-bit.
std::int16_t remote_wheel_delta(float delta);
// Text in chunks of at most 64 characters; chunks holding U+0000 (or broken UTF-8) are dropped.
std::vector<std::string> text_chunks(std::string_view text);

// The focus rule: a primary click on the picture gives it the keyboard.
void update_picture_focus(DesktopApp& app, bool region_clicked_with_primary, std::optional<Point> pointer,
                          const Rect& picture);
// Turns this frame's local input over the picture into `SendInput` commands (only when the
// session was granted input). `pointer` is where the pointer was when the frame began. Modifiers go
// as keys of their own, so shortcuts, Shift-clicks and Ctrl-wheel reach the target; a character key
// goes as a key only in a shortcut (its text event carries it otherwise). Pointer moves go at most
// once per frame, the newest, just before whatever follows them; nothing else is merged or reordered.
void handle_remote_events(DesktopApp& app, std::span<const RawInput> inputs, std::optional<Point> pointer,
                          const Rect& picture);

// The toolbar's buttons.
bool has_previous_monitor(const DesktopApp& app);
bool has_next_monitor(const DesktopApp& app);
void show_previous_monitor(const DesktopApp& app);
void show_next_monitor(const DesktopApp& app);
void stop_session(DesktopApp& app);
void toggle_fullscreen(DesktopApp& app, WindowPort& port);

// The toolbar's texts.
std::string input_badge(const DesktopApp& app);
std::string monitor_text(const DesktopApp& app);
std::string source_text(const DesktopApp& app);
// Pictures shown in the last second: a still picture is a still screen when this says 0 or 1.
std::string frame_rate_text(const DesktopApp& app);
// The target's version badge; `is_hd` when the target runs the HD screen profile.
std::string target_badge(const DesktopApp& app, bool& is_hd);

}  // namespace qx_remote_controller::desktop
