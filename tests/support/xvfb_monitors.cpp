// The RandR-monitor and drawing helpers of XvfbDisplay, kept apart from the process handling.
#include <sys/uio.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "tests/support/xvfb_display.hpp"

namespace qx_remote_test {
namespace {

using Connection = std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)>;

// Gives an empty pointer when the display can't be reached; reset() still releases the failed
// connection. The callers open one connection per call, which closes when they return.
Connection connect(const std::string& display) {
  Connection connection(xcb_connect(display.c_str(), nullptr), &xcb_disconnect);
  if (xcb_connection_has_error(connection.get()) != 0) connection.reset();
  return connection;
}

xcb_screen_t* first_screen(xcb_connection_t* x) {
  return xcb_setup_roots_iterator(xcb_get_setup(x)).data;
}

// Waits for the server's verdict on one request, so the cookie must come from a checked request.
// After the free only the pointer's being null is looked at.
bool succeeded(xcb_connection_t* x, xcb_void_cookie_t cookie) {
  xcb_generic_error_t* error = xcb_request_check(x, cookie);
  std::free(error);
  return error == nullptr;
}

// libxcb 1.15's generated SetMonitor sends a malformed request that closes the connection, so the
// request is put together here: the 8-byte request head followed by the monitor description.
xcb_void_cookie_t set_monitor(xcb_connection_t* x, xcb_window_t root, xcb_randr_monitor_info_t info,
                              xcb_randr_output_t output) {
  // The members follow each other without padding as they go over the wire: 8 bytes of head, 24 of
  // description and 4 for the output, 36 in all.
  struct {
    xcb_randr_set_monitor_request_t head;
    xcb_randr_monitor_info_t info;
    xcb_randr_output_t output;
  } request{};
  request.head.window = root;
  request.info = info;
  // This count must agree with the output ids that follow the description, either one or none.
  request.info.nOutput = output != XCB_NONE ? 1 : 0;
  request.output = output;
  // One iovec is passed, and the last 1 says that the request has no reply. xcb fills in the
  // opcodes and the length of the head itself.
  static const xcb_protocol_request_t protocol = {1, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
  iovec parts[3];  // xcb_send_request may use the two entries before the one it is given
  parts[2].iov_base = &request;
  // Without an output its 4 bytes are left off, so 32 bytes are sent in place of 36.
  parts[2].iov_len = sizeof request - (output != XCB_NONE ? 0 : sizeof output);
  return {xcb_send_request(x, XCB_REQUEST_CHECKED, parts + 2, &protocol)};
}

// The 0 lets the server create a name it does not know yet. A failed request gives XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* x, const std::string& name) {
  auto* reply = xcb_intern_atom_reply(
      x, xcb_intern_atom(x, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
  const xcb_atom_t value = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return value;
}

}  // namespace

bool XvfbDisplay::set_monitors(const std::vector<XvfbMonitor>& monitors) const {
  const Connection connection = connect(name_);
  if (!connection) return false;
  xcb_connection_t* x = connection.get();
  const xcb_window_t root = first_screen(x)->root;
  // The server is told which RandR version this client speaks before the monitor requests are
  // used; the answer itself is not needed.
  std::free(xcb_randr_query_version_reply(x, xcb_randr_query_version(x, 1, 5), nullptr));

  // Xvfb's single output makes a monitor of its own unless one of ours claims it.
  auto* resources = xcb_randr_get_screen_resources_current_reply(
      x, xcb_randr_get_screen_resources_current(x, root), nullptr);
  if (resources == nullptr) return false;
  xcb_randr_output_t output = XCB_NONE;
  if (xcb_randr_get_screen_resources_current_outputs_length(resources) > 0)
    output = xcb_randr_get_screen_resources_current_outputs(resources)[0];
  std::free(resources);

  // Monitors set earlier are replaced.
  auto* existing = xcb_randr_get_monitors_reply(x, xcb_randr_get_monitors(x, root, 0), nullptr);
  if (existing == nullptr) return false;
  bool ok = true;
  // The deletions go out unchecked, so a refused one does not change the result. The names are
  // read from `existing`, which is why it is freed after the loop.
  for (auto it = xcb_randr_get_monitors_monitors_iterator(existing); it.rem; xcb_randr_monitor_info_next(&it))
    xcb_randr_delete_monitor(x, root, it.data->name);
  std::free(existing);

  for (const XvfbMonitor& monitor : monitors) {
    // The element's address picks out the first monitor, so the loop variable has to stay a
    // reference. The others, or all of them when the screen has no output, get XCB_NONE.
    const xcb_randr_output_t claimed = &monitor == &monitors.front() ? output : xcb_randr_output_t{XCB_NONE};
    xcb_randr_monitor_info_t info{};
    info.name = atom(x, monitor.name);
    info.primary = monitor.primary ? 1 : 0;
    info.x = monitor.x;
    info.y = monitor.y;
    info.width = monitor.width;
    info.height = monitor.height;
    // A quarter millimetre per pixel: 1280 pixels become 320 mm, about 102 dots per inch.
    info.width_in_millimeters = monitor.width / 4;
    info.height_in_millimeters = monitor.height / 4;
    // The request stands before `&& ok` so that the remaining monitors are still set after one was
    // refused.
    ok = succeeded(x, set_monitor(x, root, info, claimed)) && ok;
  }
  return ok;
}

bool XvfbDisplay::draw_pixels(std::int16_t x0, std::int16_t y0, std::uint16_t width, std::uint16_t height,
                              std::span<const std::uint32_t> pixels) const {
  // Requiring the exact size keeps the bands below from reading past the end of the span.
  if (pixels.size() != std::size_t{width} * height) return false;
  const Connection connection = connect(name_);
  if (!connection) return false;
  xcb_connection_t* x = connection.get();
  const xcb_window_t root = first_screen(x)->root;
  const xcb_gcontext_t gc = xcb_generate_id(x);
  xcb_create_gc(x, gc, root, 0, nullptr);
  // Bands of rows keep each request below the core protocol's size limit.
  const std::uint16_t rows_per_band = std::max<std::uint16_t>(1, static_cast<std::uint16_t>(60000 / width));
  bool ok = true;
  for (std::uint16_t row = 0; row < height && ok; row += rows_per_band) {
    const auto rows = static_cast<std::uint16_t>(std::min<int>(rows_per_band, height - row));
    const std::uint32_t* band = pixels.data() + std::size_t{row} * width;
    // The depth of 24 has to match the root window's, as it does with the default geometry, and
    // each pixel takes 4 bytes. The first refused band ends the loop, and the bands painted before
    // it stay on the screen.
    ok = succeeded(x, xcb_put_image_checked(x, XCB_IMAGE_FORMAT_Z_PIXMAP, root, gc, width, rows, x0,
                                            static_cast<std::int16_t>(y0 + row), 0, 24,
                                            static_cast<std::uint32_t>(std::size_t{width} * rows * 4),
                                            reinterpret_cast<const std::uint8_t*>(band)));
  }
  xcb_free_gc(x, gc);
  xcb_flush(x);
  return ok;
}

std::vector<std::uint32_t> XvfbDisplay::capture(std::int16_t x0, std::int16_t y0, std::uint16_t width,
                                                std::uint16_t height) const {
  const Connection connection = connect(name_);
  if (!connection) return {};
  xcb_connection_t* x = connection.get();
  const xcb_window_t root = first_screen(x)->root;
  std::vector<std::uint32_t> pixels;
  pixels.reserve(std::size_t{width} * height);
  // Bands of rows keep each answer below the core protocol's size limit.
  const std::uint16_t rows_per_band = std::max<std::uint16_t>(1, static_cast<std::uint16_t>(60000 / width));
  for (std::uint16_t row = 0; row < height; row += rows_per_band) {
    const auto rows = static_cast<std::uint16_t>(std::min<int>(rows_per_band, height - row));
    xcb_get_image_reply_t* image =
        xcb_get_image_reply(x,
                            xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, root, x0,
                                          static_cast<std::int16_t>(y0 + row), width, rows, ~0U),
                            nullptr);
    // One failed band gives an empty result, not a partial picture. The server refuses a rectangle
    // that reaches beyond the screen.
    if (!image) return {};
    const std::size_t count = std::size_t{width} * rows;
    // A screen with fewer bits per pixel answers with less data; at 16 bits it is half of what the
    // loop below would read.
    if (static_cast<std::size_t>(xcb_get_image_data_length(image)) < count * 4) {
      std::free(image);
      return {};
    }
    const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image));
    // At depth 24 the top byte of each pixel is padding, so it is cleared to leave 0xRRGGBB.
    for (std::size_t i = 0; i < count; ++i) pixels.push_back(data[i] & 0xFFFFFFU);
    std::free(image);
  }
  return pixels;
}

bool XvfbDisplay::close_window(const std::string& window) const {
  const Connection connection = connect(name_);
  if (!connection) return false;
  xcb_connection_t* x = connection.get();
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  // The id is the decimal text of a window number; std::stoul throws when it finds no number.
  message.window = static_cast<xcb_window_t>(std::stoul(window));
  message.type = atom(x, "WM_PROTOCOLS");
  message.data.data32[0] = atom(x, "WM_DELETE_WINDOW");
  message.data.data32[1] = XCB_CURRENT_TIME;
  // With an empty event mask the server hands the message to the client that created the window,
  // whatever events it selected. True means the server accepted the message, not that the window
  // has closed.
  const bool sent = succeeded(x, xcb_send_event_checked(x, 0, message.window, XCB_EVENT_MASK_NO_EVENT,
                                                        reinterpret_cast<const char*>(&message)));
  xcb_flush(x);
  return sent;
}

bool write_ppm(const std::filesystem::path& path, std::uint16_t width, std::uint16_t height,
               std::span<const std::uint32_t> pixels) {
  if (pixels.size() != std::size_t{width} * height) return false;
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << width << " " << height << "\n255\n";
  for (const std::uint32_t pixel : pixels) {
    // Each cast keeps the low 8 bits, so 0x123456 is written as 12, 34, 56 whatever the machine's
    // byte order.
    const char rgb[3] = {static_cast<char>(pixel >> 16), static_cast<char>(pixel >> 8),
                         static_cast<char>(pixel)};
    out.write(rgb, 3);
  }
  // A failed open or write leaves the stream in a failed state, so one test at the end covers them
  // together.
  return static_cast<bool>(out);
}

}  // namespace qx_remote_test
