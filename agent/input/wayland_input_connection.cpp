/*
 * Keeps one client connection to the Wayland compositor and handles its events on the caller's
 * thread. Opening it binds the globals that input needs, and the listeners store what the
 * compositor reports in the connection object. Those fields change only while events are
 * dispatched, so a caller sees a new seat capability or output layout after dispatch_arrived,
 * dispatch_until or roundtrip. Requests gather in libwayland's buffer until flush or
 * dispatch_until sends them.
 */
#include "agent/input/wayland_input_connection.hpp"

#include <poll.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstring>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

namespace qx_remote_agent {

using qx_remote_protocol::Error;
using qx_remote_protocol::fail;
using qx_remote_protocol::Result;
using qx_remote_protocol::Status;

namespace {

using namespace std::chrono_literals;

// How long the compositor may leave our socket full, or a round trip unanswered, before the
// desktop counts as unreachable.
constexpr auto answer_limit = 2000ms;

// Rounding up keeps a last fraction of a millisecond from becoming a zero timeout: 0.4 ms left
// waits 1 ms. A deadline already past gives 0, because poll takes a negative timeout as no limit.
int poll_milliseconds(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

}  // namespace

// The cast keeps the low 32 bits, so the stamp wraps to 0 about every 49.7 days.
std::uint32_t input_event_time() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

Result<std::unique_ptr<WaylandInputConnection>> WaylandInputConnection::open() {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr)
    return std::unexpected(Error::from_errno("no Wayland display to connect to", errno));
  // From here the object owns the display, so an early return below also disconnects.
  std::unique_ptr<WaylandInputConnection> connection(new WaylandInputConnection(display));
  // Static, because libwayland keeps the pointer to a listener and does not copy it.
  static const wl_registry_listener registry_listener = {
      .global =
          [](void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t) {
            static_cast<WaylandInputConnection*>(data)->add_global(name, interface);
          },
      .global_remove =
          [](void* data, wl_registry*, std::uint32_t name) {
            static_cast<WaylandInputConnection*>(data)->remove_global(name);
          },
  };
  connection->registry_ = wl_display_get_registry(display);
  wl_registry_add_listener(connection->registry_, &registry_listener, connection.get());
  // The first round trip lists the globals, the second brings the outputs' places and the seat's
  // capabilities that binding them asked for.
  for (int trip = 0; trip < 2; ++trip) {
    if (auto done = connection->roundtrip(); !done)
      return fail("the Wayland compositor did not list its globals", std::move(done.error()));
  }
  return connection;
}

WaylandInputConnection::WaylandInputConnection(wl_display* display) : display_(display) {}

// The proxies go before the display they belong to. The null checks cover globals the compositor
// never announced and an open that failed part way.
WaylandInputConnection::~WaylandInputConnection() {
  for (auto& [name, output] : outputs_) {
    if (output.xdg_output != nullptr) zxdg_output_v1_destroy(output.xdg_output);
    wl_output_destroy(output.output);
  }
  if (output_manager_ != nullptr) zxdg_output_manager_v1_destroy(output_manager_);
  if (pointer_manager_ != nullptr) zwlr_virtual_pointer_manager_v1_destroy(pointer_manager_);
  if (keyboard_manager_ != nullptr) zwp_virtual_keyboard_manager_v1_destroy(keyboard_manager_);
  if (seat_ != nullptr) wl_seat_destroy(seat_);
  if (registry_ != nullptr) wl_registry_destroy(registry_);
  wl_display_disconnect(display_);
}

// Runs from the registry listener while events are dispatched. The compositor may announce globals
// in any order, so an output and the xdg-output manager are paired by whichever comes second. Only
// the first seat is kept.
void WaylandInputConnection::add_global(std::uint32_t name, const char* interface) {
  const auto is = [&](const wl_interface& known) { return std::strcmp(interface, known.name) == 0; };
  // Version 1 of each is all we use.
  if (is(wl_seat_interface) && seat_ == nullptr) {
    seat_ = static_cast<wl_seat*>(wl_registry_bind(registry_, name, &wl_seat_interface, 1));
    static const wl_seat_listener seat_listener = {
        .capabilities =
            [](void* data, wl_seat*, std::uint32_t capabilities) {
              static_cast<WaylandInputConnection*>(data)->seat_capabilities_ = capabilities;
            },
        .name = [](void*, wl_seat*, const char*) {},
    };
    wl_seat_add_listener(seat_, &seat_listener, this);
  } else if (is(zwlr_virtual_pointer_manager_v1_interface)) {
    pointer_manager_ = static_cast<zwlr_virtual_pointer_manager_v1*>(
        wl_registry_bind(registry_, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
  } else if (is(zwp_virtual_keyboard_manager_v1_interface)) {
    keyboard_manager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(registry_, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
  } else if (is(zxdg_output_manager_v1_interface)) {
    output_manager_ = static_cast<zxdg_output_manager_v1*>(
        wl_registry_bind(registry_, name, &zxdg_output_manager_v1_interface, 1));
    // Outputs announced before the manager still lack their xdg-output; watch_output skips those
    // that have one.
    for (auto& [output_name, output] : outputs_) watch_output(output_name, output);
  } else if (is(wl_output_interface)) {
    Output& output = outputs_[name];
    output.output = static_cast<wl_output*>(wl_registry_bind(registry_, name, &wl_output_interface, 1));
    watch_output(name, output);
  }
}

// The output's place in desktop coordinates, as the compositor lays outputs out (xdg-output's
// logical rectangle: what a scaled output covers, not its pixel count).
void WaylandInputConnection::watch_output(std::uint32_t name, Output& output) {
  if (output_manager_ == nullptr || output.xdg_output != nullptr) return;
  output.pending.id = name;
  output.xdg_output = zxdg_output_manager_v1_get_xdg_output(output_manager_, output.output);
  static const zxdg_output_v1_listener listener = {
      .logical_position =
          [](void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
            auto& pending = static_cast<Output*>(data)->pending;
            pending.x = x;
            pending.y = y;
          },
      .logical_size =
          [](void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
            auto& pending = static_cast<Output*>(data)->pending;
            // A negative size would turn into a huge unsigned one: -1 would become 4294967295.
            pending.width = static_cast<std::uint32_t>(std::max(width, 0));
            pending.height = static_cast<std::uint32_t>(std::max(height, 0));
          },
      .done =
          [](void* data, zxdg_output_v1*) {
            auto* output = static_cast<Output*>(data);
            // Position and size arrive as separate events; copying them together here keeps
            // outputs() from showing a new position with an old size.
            output->rectangle = output->pending;
            output->done = true;
          },
      .name = [](void*, zxdg_output_v1*, const char*) {},
      .description = [](void*, zxdg_output_v1*, const char*) {},
  };
  // The listener keeps the address of this map entry. std::map does not move its entries, and
  // remove_global destroys the xdg-output before erasing its entry.
  zxdg_output_v1_add_listener(output.xdg_output, &listener, &output);
}

void WaylandInputConnection::remove_global(std::uint32_t name) {
  const auto found = outputs_.find(name);
  if (found == outputs_.end()) return;
  if (found->second.xdg_output != nullptr) zxdg_output_v1_destroy(found->second.xdg_output);
  wl_output_destroy(found->second.output);
  outputs_.erase(found);
}

// An output counts once its first done event has come. Without an xdg-output manager the list
// stays empty, and the injector then falls back on the monitor it was given.
std::vector<ScreenMonitor> WaylandInputConnection::outputs() const {
  std::vector<ScreenMonitor> rectangles;
  for (const auto& [name, output] : outputs_)
    if (output.done) rectangles.push_back(output.rectangle);
  return rectangles;
}

Status WaylandInputConnection::connection_status() const {
  if (const int error = wl_display_get_error(display_); error != 0)
    return std::unexpected(Error::from_errno("the connection to the Wayland compositor was lost", error));
  return {};
}

Status WaylandInputConnection::flush() {
  const auto deadline = std::chrono::steady_clock::now() + answer_limit;
  // A full socket shows as EAGAIN; poll then waits for room, and the loop sends the rest. An
  // interrupted poll also comes back here, against the same deadline.
  while (wl_display_flush(display_) < 0) {
    if (errno != EAGAIN) {
      // Saved first, as the calls before its use may change errno.
      const int error = errno;
      if (auto lost = connection_status(); !lost) return lost;
      return std::unexpected(Error::from_errno("sending to the Wayland compositor failed", error));
    }
    pollfd socket{wl_display_get_fd(display_), POLLOUT, 0};
    const int ready = ::poll(&socket, 1, poll_milliseconds(deadline));
    if (ready < 0 && errno != EINTR)
      return std::unexpected(Error::from_errno("waiting on the Wayland socket failed", errno));
    if (ready == 0) return fail("the Wayland compositor stopped reading our input");
  }
  return {};
}

Status WaylandInputConnection::dispatch_arrived() {
  // prepare_read refuses while events are still queued, so those are handled first.
  while (wl_display_prepare_read(display_) != 0)
    if (wl_display_dispatch_pending(display_) < 0) return connection_status();
  pollfd socket{wl_display_get_fd(display_), POLLIN, 0};
  if (::poll(&socket, 1, 0) > 0) {
    if (wl_display_read_events(display_) < 0) return connection_status();
  } else {
    // A successful prepare_read must end in read_events or in this call, or other readers would
    // wait for this one.
    wl_display_cancel_read(display_);
  }
  // read_events only queued the events; their handlers run here.
  wl_display_dispatch_pending(display_);
  return connection_status();
}

// Each pass handles queued events, tests done, sends, then sleeps until more arrives or the
// deadline passes. A condition that already holds returns before anything is sent or waited for.
Status WaylandInputConnection::dispatch_until(const std::function<bool()>& done,
                                              std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (wl_display_dispatch_pending(display_) < 0) return connection_status();
    if (done()) return {};
    // The awaited answer may belong to a request still in the buffer, such as the sync of
    // roundtrip.
    if (auto sent = flush(); !sent) return sent;
    if (wl_display_prepare_read(display_) != 0) continue;
    pollfd socket{wl_display_get_fd(display_), POLLIN, 0};
    const int ready = ::poll(&socket, 1, poll_milliseconds(deadline));
    if (ready <= 0) {
      wl_display_cancel_read(display_);
      if (ready < 0 && errno != EINTR)
        return std::unexpected(Error::from_errno("waiting on the Wayland socket failed", errno));
      if (ready == 0) return fail("the Wayland compositor did not answer in time");
      continue;
    }
    if (wl_display_read_events(display_) < 0) return connection_status();
  }
}

// The compositor handles requests in order, so its answer to a sync shows that the earlier ones
// are done.
Status WaylandInputConnection::roundtrip() {
  bool answered = false;
  wl_callback* callback = wl_display_sync(display_);
  static const wl_callback_listener listener = {
      .done = [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; },
  };
  wl_callback_add_listener(callback, &listener, &answered);
  auto status = dispatch_until([&] { return answered; }, answer_limit);
  // Destroyed on failure too: a late answer would otherwise write to answered after this function
  // has returned.
  wl_callback_destroy(callback);
  return status;
}

}  // namespace qx_remote_agent
