/*
 * Reads the pixels of X11 monitors into RGBA images over one xcb connection. list_monitors and
 * capture both begin with ensure_connected, which connects when needed, checks the pixel layout
 * and records what the server offers. capture then takes the pixels through a shared segment or,
 * failing that, from a GetImage reply, and either way ends in bgrx_to_rgba. A failed segment turns
 * shared memory off for that connection only; the next connection tries anew. Nothing here locks,
 * so calls on one object must not overlap.
 */
#include "agent/capture/capture_x11.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "agent/capture/bgrx_to_rgba.hpp"

namespace qx_remote_agent {

using qx_remote_protocol::Error;
using qx_remote_protocol::fail;
using qx_remote_protocol::Result;
using qx_remote_protocol::Status;

namespace {

// xcb allocates replies and errors with malloc, so they are released with free. A null reply is
// fine: unique_ptr skips its deleter then.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> owned(T* reply) {
  return Reply<T>(reply, &std::free);
}

// Takes ownership of `error`. For use after a missing reply only: xcb gives no error object when
// the connection itself broke, which is how the two causes are told apart.
Error x_request_error(const char* request, xcb_generic_error_t* error) {
  const auto owned_error = owned(error);
  return Error(std::string("X request ") + request + " failed",
               Error(error != nullptr ? "X error code " + std::to_string(error->error_code)
                                      : std::string("connection to the X server lost")));
}

// 24-bit true colour in 32-bit pixels, blue in the lowest byte: what bgrx_to_rgba expects.
bool is_bgrx_screen(const xcb_setup_t* setup, const xcb_screen_t* screen) {
  // With the low byte first, the pixel 0x00112233 lies in memory as 33 22 11 00, that is B, G, R,
  // X.
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST || screen->root_depth != 24) return false;
  // Depth 24 does not settle the pixel size: a server may pack such pixels into 3 bytes, and
  // reading 4 for each would then run off the image.
  bool pixels_are_32_bits = false;
  for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats))
    if (formats.data->depth == 24) pixels_are_32_bits = formats.data->bits_per_pixel == 32;
  if (!pixels_are_32_bits) return false;
  for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem; xcb_depth_next(&depths)) {
    // The colour masks belong to the visual, so the root window's visual has to be found among all
    // depths first.
    for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals)) {
      const xcb_visualtype_t* visual = visuals.data;
      if (visual->visual_id == screen->root_visual)
        return visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 && visual->blue_mask == 0xff;
    }
  }
  return false;
}

}  // namespace

struct X11ScreenCapture::Connection {
  xcb_connection_t* x = nullptr;
  // Points into the setup data of `x` and is valid only as long as that connection.
  xcb_screen_t* screen = nullptr;
  bool randr_monitors = false;
  // Cleared by the first failure in ensure_segment and not set again on this connection, so a
  // refused attach is not repeated for every picture.
  bool shared_memory = false;
  // The X server's name for the segment, distinct from the kernel's id, which is not kept.
  xcb_shm_seg_t segment = 0;
  std::uint8_t* segment_memory = nullptr;
  std::size_t segment_size = 0;

  ~Connection() {
    // Goes first, because detaching sends a request over `x`.
    release_segment();
    xcb_disconnect(x);
  }

  void release_segment() {
    if (segment_memory == nullptr) return;
    xcb_shm_detach(x, segment);
    // xcb only queues requests. The flush sends the detach now, so the server does not hold on to
    // the old memory until some later request.
    xcb_flush(x);
    ::shmdt(segment_memory);
    segment_memory = nullptr;
    segment_size = 0;
  }

  // A shared segment big enough for `bytes`; on any failure the connection falls back to GetImage.
  bool ensure_segment(std::size_t bytes) {
    // The segment grows but never shrinks: one made for 1920x1080 (8,294,400 bytes) also serves
    // 1280x720 (3,686,400), while 3840x2160 (33,177,600) replaces it.
    if (segment_size >= bytes) return true;
    release_segment();
    const int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return shared_memory = false;
    void* memory = ::shmat(id, nullptr, 0);
    segment = xcb_generate_id(x);
    // The checked request waits for the server's answer, so it has attached before the removal
    // mark below; not every system allows attaching after that. shmat reports failure as -1, not
    // null, and the server is then not asked.
    xcb_generic_error_t* error = memory == reinterpret_cast<void*>(-1)
                                     ? nullptr
                                     : xcb_request_check(x, xcb_shm_attach_checked(x, segment, id, 0));
    // Marked for removal at once: the kernel frees it when both sides have detached, even after a crash.
    ::shmctl(id, IPC_RMID, nullptr);
    if (memory == reinterpret_cast<void*>(-1)) return shared_memory = false;
    if (error != nullptr) {  // a server on another machine cannot see our memory
      std::free(error);
      ::shmdt(memory);
      return shared_memory = false;
    }
    segment_memory = static_cast<std::uint8_t*>(memory);
    segment_size = bytes;
    return true;
  }
};

X11ScreenCapture::X11ScreenCapture(std::string display_name, Transfer transfer)
    : display_name_(std::move(display_name)), transfer_(transfer) {}
X11ScreenCapture::~X11ScreenCapture() = default;

// False before the first connection. It can turn from true to false during a capture, when the
// segment proves unusable.
bool X11ScreenCapture::uses_shared_memory() const {
  return connection_ != nullptr && connection_->shared_memory;
}

Status X11ScreenCapture::ensure_connected() {
  // A broken connection is noticed here, by the call after the one that failed. The reset drops
  // its segment along with it.
  if (connection_ != nullptr && xcb_connection_has_error(connection_->x) == 0) return {};
  connection_.reset();
  const char* environment_display = std::getenv("DISPLAY");
  const std::string name =
      !display_name_.empty() ? display_name_ : (environment_display != nullptr ? environment_display : "");
  if (name.empty()) return fail("no X display is reachable", Error("DISPLAY is not set"));

  int screen_number = 0;
  auto connection = std::make_unique<Connection>();
  // xcb_connect returns an object even on failure, so success is read from
  // xcb_connection_has_error, and the Connection destructor disconnects in either case.
  connection->x = xcb_connect(name.c_str(), &screen_number);
  if (xcb_connection_has_error(connection->x) != 0)
    return fail("no X display is reachable", Error("cannot connect to X display " + name));

  const xcb_setup_t* setup = xcb_get_setup(connection->x);
  auto screens = xcb_setup_roots_iterator(setup);
  // The number comes from the display name: ":0.1" gives 1 and steps once, to the second screen.
  for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0)
    return fail("no X display is reachable", Error("X display " + name + " has no such screen"));
  connection->screen = screens.data;
  if (!is_bgrx_screen(setup, connection->screen)) return fail("X screen pixel format is not supported");

  const auto randr = owned(
      xcb_randr_query_version_reply(connection->x, xcb_randr_query_version(connection->x, 1, 5), nullptr));
  // GetMonitors exists from 1.5 on. A reply of 1.4 fails both tests and sends list_monitors to the
  // whole screen; 1.5 passes the second.
  connection->randr_monitors = randr != nullptr && (randr->major_version > 1 ||
                                                    (randr->major_version == 1 && randr->minor_version >= 5));
  const auto shm =
      owned(xcb_shm_query_version_reply(connection->x, xcb_shm_query_version(connection->x), nullptr));
  connection->shared_memory = shm != nullptr && transfer_ == Transfer::SharedMemoryWhenOffered;
  // Stored only after every check has passed, so a failure leaves no connection and the next call
  // starts over.
  connection_ = std::move(connection);
  return {};
}

Result<std::vector<ScreenMonitor>> X11ScreenCapture::list_monitors() {
  if (auto connected = ensure_connected(); !connected) return std::unexpected(connected.error());
  xcb_connection_t* x = connection_->x;
  const xcb_screen_t* screen = connection_->screen;
  std::vector<ScreenMonitor> monitors;
  if (!connection_->randr_monitors) {  // without RandR 1.5 the whole screen is the one monitor
    monitors.push_back({screen->root, true, 0, 0, screen->width_in_pixels, screen->height_in_pixels});
    return monitors;
  }
  xcb_generic_error_t* error = nullptr;
  // The 1 asks for active monitors only.
  const auto reply =
      owned(xcb_randr_get_monitors_reply(x, xcb_randr_get_monitors(x, screen->root, 1), &error));
  if (reply == nullptr) return std::unexpected(x_request_error("RandR GetMonitors", error));
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
       xcb_randr_monitor_info_next(&it)) {
    const xcb_randr_monitor_info_t* info = it.data;
    // The identifier is the atom of the monitor's name, which has meaning on this X server alone.
    monitors.push_back({info->name, info->primary != 0, info->x, info->y, info->width, info->height});
  }
  return monitors;
}

Status X11ScreenCapture::capture(const ScreenMonitor& monitor, CapturedImage& image) {
  if (auto connected = ensure_connected(); !connected) return std::unexpected(connected.error());
  Connection& connection = *connection_;
  // Widened before multiplying, as 65536 x 65536 would wrap to 0 in 32 bits.
  const std::size_t pixels = std::size_t{monitor.width} * monitor.height;
  // The request carries sizes in 16 bits; a width of 65537 would be cut to 1 by the casts below.
  if (monitor.width > 0xffff || monitor.height > 0xffff || pixels == 0)
    return fail("screen monitor size is not supported");
  const auto x = static_cast<std::int16_t>(monitor.x);
  const auto y = static_cast<std::int16_t>(monitor.y);
  const auto width = static_cast<std::uint16_t>(monitor.width);
  const auto height = static_cast<std::uint16_t>(monitor.height);
  image.width = monitor.width;
  image.height = monitor.height;
  // Done before the request, so after a failure the image has its new size but no valid pixels.
  image.rgba.resize(pixels * 4);

  xcb_generic_error_t* error = nullptr;
  // When the segment cannot be had, the same call goes on to GetImage. Once it exists, a failed
  // request is returned as an error instead.
  if (connection.shared_memory && connection.ensure_segment(pixels * 4)) {
    const auto reply = owned(
        xcb_shm_get_image_reply(connection.x,
                                xcb_shm_get_image(connection.x, connection.screen->root, x, y, width, height,
                                                  ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, connection.segment, 0),
                                &error));
    if (reply == nullptr) return fail("screen capture failed", x_request_error("MIT-SHM GetImage", error));
    // The reply carries no pixels; its arrival means that the server has finished writing the
    // segment.
    bgrx_to_rgba(connection.segment_memory, pixels, image.rgba.data());
    return {};
  }
  const auto reply =
      owned(xcb_get_image_reply(connection.x,
                                xcb_get_image(connection.x, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                              connection.screen->root, x, y, width, height, ~0u),
                                &error));
  if (reply == nullptr) return fail("screen capture failed", x_request_error("GetImage", error));
  // Rows of 32-bit pixels have no padding, so 100x50 must give exactly 20,000 bytes. A shorter
  // reply would be read past its end.
  if (static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) != pixels * 4)
    return fail("screen capture failed", Error("X server returned an image of unexpected size"));
  bgrx_to_rgba(xcb_get_image_data(reply.get()), pixels, image.rgba.data());
  return {};
}

}  // namespace qx_remote_agent
