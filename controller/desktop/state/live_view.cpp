/*
 * Sizes and places the live picture, turns local input over it into commands for the target, and
 * builds the toolbar's texts. One frame's raw events pass in order through a short-lived
 * converter, which filters them by focus, picture rectangle and held keys before queuing commands
 * on the app. Pointer positions are normalised against the rectangle passed in, so it has to be
 * the one the picture is drawn in. Zoom, focus and held keys live in the app state and so outlast
 * the frame.
 */
#include "controller/desktop/state/live_view.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "client_core/api/outside_text.hpp"
#include "controller/desktop/state/forwarded_keys.hpp"

namespace qx_remote_controller::desktop {

using qx_remote_protocol::InputEvent;

// In a window too short for both, the picture keeps its minimum height and the area exceeds the
// available height.
float picture_area_height(float available_height) {
  return std::max(available_height - height_below_picture, minimum_picture_height);
}

// Fitting uses the smaller of the two ratios, so the whole frame stays visible and undistorted:
// 1920×1080 in a 960×800 area scales by 0.5 to 960×540. Otherwise the zoom is divided by the
// pixels per point, so at zoom 1 one frame pixel covers one screen pixel. Without a usable frame,
// area or pixel density, the frame's own size is returned, which avoids dividing by zero.
Size picture_size(std::uint64_t frame_width, std::uint64_t frame_height, Size area, bool fit_to_window,
                  float zoom, float pixels_per_point) {
  const Size frame{static_cast<float>(frame_width), static_cast<float>(frame_height)};
  if (frame_width == 0 || frame_height == 0) return frame;
  if (fit_to_window) {
    if (area.width <= 0 || area.height <= 0) return frame;
    const float scale = std::min(area.width / frame.width, area.height / frame.height);
    return {frame.width * scale, frame.height * scale};
  }
  if (pixels_per_point <= 0) return frame;
  const float scale = std::clamp(zoom, zoom_min, zoom_max) / pixels_per_point;
  return {frame.width * scale, frame.height * scale};
}

// A size larger than the region overhangs equally on both sides: 1000 in a region of 800 starts
// 100 before the origin.
Rect centred(Point origin, Size region, Size size) {
  const Point min{origin.x + (region.width - size.width) / 2, origin.y + (region.height - size.height) / 2};
  return {min, {min.x + size.width, min.y + size.height}};
}

// Fit mode has to be left, since picture_size ignores the zoom while it is on. The step starts
// from the stored zoom, not from the scale that fitting produced.
void zoom_out(DesktopApp& app) {
  app.fit_to_window = false;
  app.zoom = std::max(app.zoom - zoom_step, zoom_min);
}

void zoom_in(DesktopApp& app) {
  app.fit_to_window = false;
  app.zoom = std::min(app.zoom + zoom_step, zoom_max);
}

void zoom_to_100(DesktopApp& app) {
  app.fit_to_window = false;
  app.zoom = 1.0F;
}

// Rounds because repeated float steps can end just below a whole percent: 0.8999999 shows as 90%,
// not 89%.
std::string zoom_percent(float zoom) {
  return std::to_string(static_cast<int>(std::lround(zoom * 100))) + "%";
}

// Maps a position to 0–65535 across the picture, so the target needs no knowledge of the local
// size: 300 with minimum 100 and extent 400 is 0.5 and gives 32768. The extent must be positive,
// which callers ensure through has_area.
std::uint16_t normalise_coordinate(float position, float minimum, float extent) {
  const double n = std::max(0.0, (static_cast<double>(position) - minimum) / extent);
  if (n > 1.0) return 65535;
  return static_cast<std::uint16_t>(std::clamp(std::lround(n * 65535.0), 0L, 65535L));
}

// Flips the sign and scales by four, then drops the fraction: 1.5 becomes -6, while 0.2 becomes 0.
// NaN is caught first because clamping would let it through to the integer conversion.
std::int16_t remote_wheel_delta(float delta) {
  const double converted = static_cast<double>(delta) * -4.0;
  if (std::isnan(converted)) return 0;
  return static_cast<std::int16_t>(std::trunc(std::clamp(converted, -32768.0, 32767.0)));
}

namespace {

// The length of the UTF-8 sequence that starts with `lead`, or 0 when it cannot start one.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 would lie beyond U+10FFFF,
  // so they yield 0, as do stray continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

}  // namespace

// Splits text into pieces of at most text_chunk_length code points, without cutting through a
// valid sequence. An unsendable piece is dropped whole, while the pieces before and after it are
// kept.
std::vector<std::string> text_chunks(std::string_view text) {
  std::vector<std::string> chunks;
  std::string chunk;
  std::size_t characters = 0;
  // The target refuses text with U+0000 or broken UTF-8, and a refused input would end the
  // session: such a chunk is dropped here instead.
  bool sendable = true;
  const auto finish = [&] {
    if (characters > 0 && sendable) chunks.push_back(std::move(chunk));
    // A moved-from string has unspecified content, so it is cleared before reuse.
    chunk.clear();
    characters = 0;
    sendable = true;
  };
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = sequence_length(static_cast<unsigned char>(text[at]));
    // The length is checked before the continuation bytes are read, so a sequence cut off at the
    // end of the text is not read past it.
    bool valid = length > 0 && at + length <= text.size();
    for (std::size_t next = 1; valid && next < length; ++next)
      valid = is_continuation(static_cast<unsigned char>(text[at + next]));
    // A broken sequence advances by one byte only, so scanning resumes at the next possible lead
    // byte.
    if (!valid) length = 1;
    if (!valid || text[at] == '\0') sendable = false;
    chunk.append(text.substr(at, length));
    at += length;
    if (++characters == text_chunk_length) finish();
  }
  finish();
  return chunks;
}

// Only ever gives the picture the keyboard; a click elsewhere changes nothing here.
void update_picture_focus(DesktopApp& app, bool region_clicked_with_primary, std::optional<Point> pointer,
                          const Rect& picture) {
  if (region_clicked_with_primary && pointer && picture.contains(*pointer)) app.picture_focused = true;
}

namespace {

void send_input(const DesktopApp& app, InputEvent::Value value) {
  app.send(command::SendInput{InputEvent{std::move(value)}});
}

// Visitor for one frame's events. Successive pointer moves collapse into one pending move, which
// is sent before any other input so that the target's pointer is in place first. It keeps a
// reference to the picture rectangle, which must outlive it.
class InputConverter {
 public:
  InputConverter(DesktopApp& app, std::optional<Point> pointer, const Rect& picture)
      : app_(app), pointer_(pointer), picture_(picture) {}

  void operator()(const raw_input::Text& text) {
    if (!app_.picture_focused || text.shortcut_held) return;
    send_pending_move();
    for (auto& chunk : text_chunks(text.text)) send_input(app_, InputEvent::Text{std::move(chunk)});
  }

  void operator()(const raw_input::Key& key) {
    const auto forwarded = forwarded_key(key.keycode);
    if (!forwarded) return;
    auto& down = app_.remote_keys_down;
    const auto held = std::ranges::find(down, forwarded->virtual_key);
    if (key.pressed) {
      // A plain character key is left to its text event, as sending both would type it twice.
      if (!app_.picture_focused || (forwarded->types_character && !key.shortcut_held)) return;
      // A repeated press is sent again but listed once, so a single release clears it.
      if (held == down.end()) down.push_back(forwarded->virtual_key);
    } else {
      // A release goes out for every key whose press went out, and for no other.
      if (held == down.end()) return;
      down.erase(held);
    }
    send_pending_move();
    send_input(app_, InputEvent::Key{forwarded->virtual_key, key.pressed});
  }

  void operator()(const raw_input::PointerMove& move) {
    pointer_ = move.position;
    if (picture_.contains(move.position) && has_area()) pending_move_ = normalised(move.position);
  }

  void operator()(const raw_input::PointerButton& button) {
    pointer_ = button.position;
    if (!picture_.contains(button.position) || !button.button || !has_area()) return;
    // The button's own position replaces an older pending move, so the click lands where it was
    // made.
    pending_move_ = normalised(button.position);
    send_pending_move();
    send_input(app_, InputEvent::Button{*button.button, button.pressed});
  }

  void operator()(const raw_input::Wheel& wheel) {
    // Wheel events carry no position, so the last known pointer position decides whether they
    // belong to the picture.
    if (!pointer_ || !picture_.contains(*pointer_)) return;
    const InputEvent::Wheel converted{remote_wheel_delta(wheel.delta_x), remote_wheel_delta(wheel.delta_y)};
    if (converted.delta_x == 0 && converted.delta_y == 0) return;
    send_pending_move();
    send_input(app_, converted);
  }

  void send_pending_move() {
    // Emptying the pending move as it is taken keeps it from being sent twice.
    if (pending_move_) send_input(app_, *std::exchange(pending_move_, std::nullopt));
  }

 private:
  bool has_area() const { return picture_.width() > 0 && picture_.height() > 0; }
  InputEvent::PointerMove normalised(Point p) const {
    return {normalise_coordinate(p.x, picture_.min.x, picture_.width()),
            normalise_coordinate(p.y, picture_.min.y, picture_.height())};
  }

  DesktopApp& app_;
  std::optional<Point> pointer_;
  const Rect& picture_;
  std::optional<InputEvent::PointerMove> pending_move_;
};

}  // namespace

// For moves to A and B, a press at C and a move to D, the target receives move C, the press, then
// move D. The final flush delivers that last move.
void handle_remote_events(DesktopApp& app, std::span<const RawInput> inputs, std::optional<Point> pointer,
                          const Rect& picture) {
  if (!app.input_granted) return;
  InputConverter converter(app, pointer, picture);
  for (const auto& input : inputs) std::visit(converter, input);
  converter.send_pending_move();
}

bool has_previous_monitor(const DesktopApp& app) {
  return app.monitor_index != 0;
}

bool has_next_monitor(const DesktopApp& app) {
  return app.monitor_index + 1 < app.monitor_count;
}

void show_previous_monitor(const DesktopApp& app) {
  // The last check also covers an index left beyond the count: index 5 of 2 monitors would ask for
  // 4, so nothing is sent.
  if (app.session_busy && has_previous_monitor(app) && app.monitor_index - 1 < app.monitor_count)
    send_input(app, InputEvent::SelectMonitor{static_cast<std::uint16_t>(app.monitor_index - 1)});
}

// Only asks for the switch; monitor_index changes when a frame from the other monitor arrives.
void show_next_monitor(const DesktopApp& app) {
  if (app.session_busy && has_next_monitor(app))
    send_input(app, InputEvent::SelectMonitor{static_cast<std::uint16_t>(app.monitor_index + 1)});
}

// Raises the shared cancel flag and returns at once. The session still counts as busy until its
// end or an error arrives as an event.
void stop_session(DesktopApp& app) {
  app.cancel->store(true);
  app.status = "Stopping session...";
}

void toggle_fullscreen(DesktopApp& app, WindowPort& port) {
  app.fullscreen = !app.fullscreen;
  port.set_fullscreen(app.fullscreen);
}

std::string input_badge(const DesktopApp& app) {
  return app.input_granted ? "SCREEN + INPUT — approved on target" : "SCREEN ONLY";
}

std::string monitor_text(const DesktopApp& app) {
  return "Monitor " + std::to_string(app.monitor_index + 1) + " of " + std::to_string(app.monitor_count);
}

std::string source_text(const DesktopApp& app) {
  return "Source " + std::to_string(app.frame_width) + "×" + std::to_string(app.frame_height);
}

std::string frame_rate_text(const DesktopApp& app) {
  return std::to_string(app.frames_per_second) + (app.frames_per_second == 1 ? " frame/s" : " frames/s");
}

// Sets is_hd on every call; a target that has reported no profile counts as not HD.
std::string target_badge(const DesktopApp& app, bool& is_hd) {
  is_hd = app.target_profile == hd_profile;
  // The version is the target's own text.
  const auto version = [&](const char* unknown) {
    return app.target_version ? qx_remote_client_core::api::display_text(*app.target_version) : unknown;
  };
  if (is_hd) return "Target v" + version("unknown") + " · adaptive HD";
  return "Target v" + version("legacy/unknown") + " · UPDATE TARGET FOR HD";
}

}  // namespace qx_remote_controller::desktop
