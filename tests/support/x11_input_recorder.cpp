/*
 * Covers an X screen with an input window and turns the events it gets into records. The
 * constructor does the window, focus and keyboard-map steps itself and starts the thread only once
 * they worked, so the connection and the map have one user at a time. From then on run() resolves
 * keys and appends records under the mutex, while take_until() waits on the condition variable and
 * empties the list. The destructor ends the thread through a pipe before the connection is closed.
 * x11_input_state() stands apart and asks the server directly.
 */
#include "tests/support/x11_input_recorder.hpp"

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

namespace qx_remote_test {

namespace {

// Events without a kind here, such as MapNotify and MappingNotify, give nullopt, and run() drops
// them without a record.
std::optional<X11RecordedInput::Kind> recorded_kind(std::uint8_t event_type) {
  switch (event_type) {
    case XCB_MOTION_NOTIFY:
      return X11RecordedInput::Kind::Motion;
    case XCB_BUTTON_PRESS:
      return X11RecordedInput::Kind::ButtonPress;
    case XCB_BUTTON_RELEASE:
      return X11RecordedInput::Kind::ButtonRelease;
    case XCB_KEY_PRESS:
      return X11RecordedInput::Kind::KeyPress;
    case XCB_KEY_RELEASE:
      return X11RecordedInput::Kind::KeyRelease;
    default:
      return std::nullopt;
  }
}

}  // namespace

struct X11InputRecorder::Client {
  xcb_connection_t* x = nullptr;
  xcb_window_t window = XCB_NONE;
  xcb_keycode_t first_keycode = 0;
  std::uint8_t columns = 0;
  // One flat table with `columns` symbols for each keycode from first_keycode on. With first
  // keycode 8 and 7 columns, keycode 38 starts at index (38 - 8) * 7 = 210.
  std::vector<xcb_keysym_t> keysyms;

  // A connection that failed to open is still an object that has to be released this way.
  ~Client() { xcb_disconnect(x); }

  void read_keyboard_map() {
    const xcb_setup_t* setup = xcb_get_setup(x);
    first_keycode = setup->min_keycode;
    // The count fits its byte because X keycodes start at 8: the widest range, 8 to 255, gives
    // 248.
    auto* reply = xcb_get_keyboard_mapping_reply(
        x,
        xcb_get_keyboard_mapping(x, first_keycode,
                                 static_cast<std::uint8_t>(setup->max_keycode - first_keycode + 1)),
        nullptr);
    // Without a reply the earlier map stays in use; on the first read the table stays empty, which
    // keeps ready_ false.
    if (reply == nullptr) return;
    columns = reply->keysyms_per_keycode;
    const xcb_keysym_t* data = xcb_get_keyboard_mapping_keysyms(reply);
    keysyms.assign(data, data + xcb_get_keyboard_mapping_keysyms_length(reply));
    std::free(reply);
  }

  // The core rule: Shift picks the second column, unless it is empty.
  xcb_keysym_t resolve(xcb_keycode_t keycode, std::uint16_t state) const {
    // A keycode below first_keycode wraps in the cast (5 - 8 gives 253), so the next line compares
    // the keycode itself before the row is used.
    const std::size_t row = std::size_t{static_cast<std::uint8_t>(keycode - first_keycode)} * columns;
    if (keycode < first_keycode || row + columns > keysyms.size() || columns == 0) return XCB_NO_SYMBOL;
    const xcb_keysym_t shifted = columns > 1 ? keysyms[row + 1] : XCB_NO_SYMBOL;
    return (state & XCB_MOD_MASK_SHIFT) != 0 && shifted != XCB_NO_SYMBOL ? shifted : keysyms[row];
  }
};

X11InputRecorder::X11InputRecorder(const std::string& display) : client_(std::make_unique<Client>()) {
  client_->x = xcb_connect(display.c_str(), nullptr);
  xcb_connection_t* x = client_->x;
  // Either failure leaves ready_ false and no thread; the destructor copes with both.
  if (xcb_connection_has_error(x) != 0 || ::pipe(wake_) != 0) return;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
  client_->window = xcb_generate_id(x);
  // The values must stand in the order of their mask bits, override-redirect before the event
  // mask. Override-redirect keeps a window manager from placing or framing the window, and
  // StructureNotify brings the MapNotify awaited below.
  const std::uint32_t values[] = {1, XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_BUTTON_PRESS |
                                         XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_KEY_PRESS |
                                         XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(x, XCB_COPY_FROM_PARENT, client_->window, screen->root, 0, 0, screen->width_in_pixels,
                    screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                    XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  xcb_map_window(x, client_->window);
  xcb_flush(x);
  // Focus and input follow only once the window is on the screen.
  while (xcb_generic_event_t* event = xcb_wait_for_event(x)) {
    // The top bit only marks events sent by another client, so it is masked off before the
    // comparison.
    const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
    std::free(event);
    if (mapped) break;
  }
  xcb_generic_error_t* error = xcb_request_check(
      x, xcb_set_input_focus_checked(x, XCB_INPUT_FOCUS_POINTER_ROOT, client_->window, XCB_CURRENT_TIME));
  std::free(error);
  client_->read_keyboard_map();
  // The error is already freed, so only its being null counts from here on.
  ready_ = error == nullptr && xcb_connection_has_error(x) == 0 && !client_->keysyms.empty();
  if (ready_) thread_ = std::thread([this] { run(); });
}

X11InputRecorder::~X11InputRecorder() {
  // A thread that ended by itself after a connection error is still joinable. The join has to come
  // before client_ is destroyed, since run() uses its connection.
  if (thread_.joinable()) {
    const char stop = 0;
    [[maybe_unused]] const auto written = ::write(wake_[1], &stop, 1);
    thread_.join();
  }
  for (const int fd : wake_)
    if (fd >= 0) ::close(fd);
}

void X11InputRecorder::run() {
  xcb_connection_t* x = client_->x;
  pollfd waits[2] = {{xcb_get_file_descriptor(x), POLLIN, 0}, {wake_[0], POLLIN, 0}};
  while (xcb_connection_has_error(x) == 0) {
    xcb_generic_event_t* event = xcb_poll_for_event(x);
    // xcb may already hold events it read from the socket while waiting for a reply, so its queue
    // is emptied before poll() sleeps; the socket alone would not show them. The stop byte is
    // therefore noticed once no event is queued.
    if (event == nullptr) {
      if (::poll(waits, 2, -1) < 0 || (waits[1].revents & POLLIN) != 0) return;
      continue;
    }
    const std::uint8_t type = event->response_type & 0x7f;
    // The new map is awaited before the next event is taken, so keys queued behind this event are
    // resolved with it.
    if (type == XCB_MAPPING_NOTIFY) client_->read_keyboard_map();
    const std::optional<X11RecordedInput::Kind> kind = recorded_kind(type);
    if (!kind) {
      std::free(event);
      continue;
    }
    // Motion, button and key events share one layout.
    const auto* device_event = reinterpret_cast<const xcb_key_press_event_t*>(event);
    X11RecordedInput input;
    input.kind = *kind;
    input.x = device_event->root_x;
    input.y = device_event->root_y;
    // In a motion event this field is a hint flag, not a button, so it is recorded as 0.
    input.detail = type != XCB_MOTION_NOTIFY ? device_event->detail : 0;
    input.state = device_event->state;
    input.seen_at = std::chrono::steady_clock::now();
    if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
      input.keysym = client_->resolve(device_event->detail, device_event->state);
      char text[8] = {};
      // The returned length includes the closing NUL, so "a" gives 2; a symbol without text gives
      // 0 and leaves the text empty.
      if (xkb_keysym_to_utf8(input.keysym, text, sizeof text) > 0) input.text = text;
    }
    std::free(event);
    const std::lock_guard lock(mutex_);
    recorded_.push_back(std::move(input));
    arrived_.notify_all();
  }
}

std::vector<X11RecordedInput> X11InputRecorder::take_until(
    const std::function<bool(const std::vector<X11RecordedInput>&)>& done, std::chrono::milliseconds limit) {
  // `done` runs with the mutex held, so it must not call back into this recorder. It is tried once
  // before any waiting, and a timeout still hands over what has arrived, possibly nothing.
  std::unique_lock lock(mutex_);
  arrived_.wait_for(lock, limit, [&] { return done(recorded_); });
  // The whole list leaves, including events behind the one that satisfied `done`, and the next
  // call starts from an empty list.
  return std::exchange(recorded_, {});
}

std::vector<X11RecordedInput> X11InputRecorder::take(std::size_t count, std::chrono::milliseconds limit) {
  return take_until([count](const std::vector<X11RecordedInput>& events) { return events.size() >= count; },
                    limit);
}

std::string typed_text(const std::vector<X11RecordedInput>& events) {
  std::string text;
  // Releases carry text too; counting presses alone makes one stroke of "a" give "a" and not "aa".
  for (const X11RecordedInput& event : events)
    if (event.kind == X11RecordedInput::Kind::KeyPress) text += event.text;
  return text;
}

X11InputState x11_input_state(const std::string& display) {
  X11InputState state;
  xcb_connection_t* x = xcb_connect(display.c_str(), nullptr);
  const xcb_setup_t* setup = xcb_get_setup(x);
  // When a reply is missing, its field keeps the default, which reads as input still held down.
  if (auto* keymap = xcb_query_keymap_reply(x, xcb_query_keymap(x), nullptr)) {
    // The keymap has one bit per keycode, so a single nonzero byte means a key is down.
    state.any_key_down =
        std::any_of(std::begin(keymap->keys), std::end(keymap->keys), [](auto bits) { return bits != 0; });
    std::free(keymap);
  }
  const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
  if (auto* pointer = xcb_query_pointer_reply(x, xcb_query_pointer(x, root), nullptr)) {
    state.pointer_state = pointer->mask;
    std::free(pointer);
  }
  if (auto* map = xcb_get_keyboard_mapping_reply(
          x, xcb_get_keyboard_mapping(x, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1),
          nullptr)) {
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(map);
    state.keyboard_map.assign(keysyms, keysyms + xcb_get_keyboard_mapping_keysyms_length(map));
    std::free(map);
  }
  xcb_disconnect(x);
  return state;
}

}  // namespace qx_remote_test
