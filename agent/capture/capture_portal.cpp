/*
 * Receives pictures of the shared monitors over PipeWire and keeps the newest of each as RGBA. A
 * thread loop negotiates each stream's format, converts arriving buffers into a back buffer and
 * swaps it to the front under a mutex, while capture waits on a condition variable for the first
 * picture and copies the front. An error, a vanished node or a disconnected stream records one end
 * reason, which list_monitors and capture then return from every later call. start obtains the
 * grant and passes it to connect, which opens all streams before a PortalScreenCapture exists, so
 * callers never meet a half-open one.
 */
#include "agent/capture/capture_portal.hpp"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "agent/capture/portal_pixels.hpp"
#include "agent/capture/screen_cast_portal.hpp"

namespace qx_remote_agent {

using qx_remote_protocol::Error;
using qx_remote_protocol::fail;
using qx_remote_protocol::Result;
using qx_remote_protocol::Status;
using Clock = std::chrono::steady_clock;

namespace {

// The outer text is the same for every way the sharing can end; the nested Error tells the cause.
constexpr const char* ended_message = "screen sharing ended on the desktop";

// Formats with alpha share the case of their padded twin, since only the positions of the colour
// bytes matter here. Any other format gives nullopt, and on_process then drops its pictures.
std::optional<PixelOrder> pixel_order(spa_video_format format) {
  switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA:
      return PixelOrder::Bgrx;
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA:
      return PixelOrder::Rgbx;
    case SPA_VIDEO_FORMAT_xRGB:
    case SPA_VIDEO_FORMAT_ARGB:
      return PixelOrder::Xrgb;
    case SPA_VIDEO_FORMAT_xBGR:
    case SPA_VIDEO_FORMAT_ABGR:
      return PixelOrder::Xbgr;
    default:
      return std::nullopt;
  }
}

// pw_init has to come before other PipeWire calls, so Streams::connect starts with this. call_once
// keeps it to one run however many captures are opened, also from several threads.
void initialise_pipewire() {
  static std::once_flag once;
  std::call_once(once, [] {
    pw_init(nullptr, nullptr);
    // Library diagnostics stay out of the program's output.
    pw_log_set_level(SPA_LOG_LEVEL_NONE);
  });
}

}  // namespace

// Holds everything PipeWire calls back into. Callbacks run on the loop thread and callers on their
// own; they meet only at `mutex`.
struct PortalScreenCapture::Streams {
  // One granted monitor. The PipeWire thread writes `back` and the format; the rest is guarded
  // by the mutex.
  struct Monitor {
    // Stream callbacks receive only the Monitor, and reach the mutex and end() through this.
    Streams* owner = nullptr;
    PortalStream granted;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    // Empty until a known format is agreed; pictures are dropped for as long as it is.
    std::optional<PixelOrder> order;
    std::uint32_t format_width = 0;
    std::uint32_t format_height = 0;
    // Converted into without the mutex, so a slow conversion never holds up a caller of capture.
    std::vector<std::uint8_t> back;

    std::vector<std::uint8_t> front;
    // Size of the picture in `front`, taken at the swap. The format fields may already describe a
    // newer format whose first picture has not arrived.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Goes from false to true with the first picture and never back.
    bool has_frame = false;
  };

  explicit Streams(std::shared_ptr<ScreenCastPortal> granted) : portal(std::move(granted)) {}

  // Also runs after connect stopped halfway, hence the null checks. Objects are taken down under
  // the loop lock so that no callback runs meanwhile.
  ~Streams() {
    if (loop == nullptr) return;
    pw_thread_loop_lock(loop);
    for (auto& monitor : monitors) {
      if (monitor->stream == nullptr) continue;
      // Unhooked before the stream is destroyed, so that its disconnection does not come back
      // through on_state_changed as an ended sharing.
      spa_hook_remove(&monitor->listener);
      pw_stream_destroy(monitor->stream);
    }
    if (registry != nullptr) {
      spa_hook_remove(&registry_listener);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    }
    if (core != nullptr) {
      spa_hook_remove(&core_listener);
      pw_core_disconnect(core);
    }
    // Unlocked before stopping: stop joins the loop thread, which needs the lock to finish its
    // round. The context uses the loop, so it goes before the loop itself.
    pw_thread_loop_unlock(loop);
    pw_thread_loop_stop(loop);
    if (context != nullptr) pw_context_destroy(context);
    pw_thread_loop_destroy(loop);
  }

  Status connect();
  // Keeps the first reason only, as one failure often sets off others. Waiters are woken so that
  // capture returns at once instead of sitting out its deadline.
  void end(Error why) {
    const std::lock_guard lock(mutex);
    if (!ended) ended.emplace(std::move(why));
    changed.notify_all();
  }

  static void on_core_error(void* data, std::uint32_t id, int, int result, const char* message);
  static void on_global_remove(void* data, std::uint32_t id);
  static void on_state_changed(void* data, pw_stream_state, pw_stream_state state, const char* error);
  static void on_param_changed(void* data, std::uint32_t id, const spa_pod* param);
  static void on_process(void* data);

  // Shared, so the grant lasts at least as long as this object. As a member it is released after
  // the destructor body has closed the streams.
  std::shared_ptr<ScreenCastPortal> portal;
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  spa_hook core_listener{};
  pw_registry* registry = nullptr;
  spa_hook registry_listener{};
  // Filled by connect under the loop lock and unchanged afterwards, so it may be read without one.
  // Held by pointer because PipeWire keeps the address of each Monitor and of the hook inside it,
  // which a growing vector would otherwise move.
  std::vector<std::unique_ptr<Monitor>> monitors;
  Clock::time_point sharing_began;
  std::chrono::milliseconds first_frame_limit{};

  std::mutex mutex;
  // Signalled for a new picture and for the end, the two things capture waits for.
  std::condition_variable changed;
  std::optional<Error> ended;
};

using Streams = PortalScreenCapture::Streams;

void Streams::on_core_error(void* data, std::uint32_t id, int, int result, const char* message) {
  // Errors of single objects are reported through their own streams; only the core's end the sharing.
  if (id != PW_ID_CORE) return;
  static_cast<Streams*>(data)->end(
      Error(ended_message, Error(std::string("PipeWire: ") + message + " (" + spa_strerror(result) + ")")));
}

// The registry reports every object that disappears, so only the node of a granted monitor counts.
// Losing one monitor ends the sharing of all.
void Streams::on_global_remove(void* data, std::uint32_t id) {
  auto* streams = static_cast<Streams*>(data);
  for (const auto& monitor : streams->monitors)
    if (monitor->granted.node_id == id)
      streams->end(Error(ended_message, Error("the shared screen's stream is gone")));
}

// Other states, such as paused, end nothing: a stream may rest while the screen stands still.
void Streams::on_state_changed(void* data, pw_stream_state, pw_stream_state state, const char* error) {
  auto* monitor = static_cast<Monitor*>(data);
  if (state == PW_STREAM_STATE_ERROR)
    monitor->owner->end(
        Error(ended_message, Error(std::string("PipeWire: ") + (error ? error : "stream failed"))));
  else if (state == PW_STREAM_STATE_UNCONNECTED)
    monitor->owner->end(Error(ended_message, Error("the shared screen's stream was disconnected")));
}

// Called when a format is agreed. A null param means the format was cleared; the last one then
// stays in place.
void Streams::on_param_changed(void* data, std::uint32_t id, const spa_pod* param) {
  auto* monitor = static_cast<Monitor*>(data);
  if (param == nullptr || id != SPA_PARAM_Format) return;
  std::uint32_t media_type = 0;
  std::uint32_t media_subtype = 0;
  if (spa_format_parse(param, &media_type, &media_subtype) < 0 || media_type != SPA_MEDIA_TYPE_video ||
      media_subtype != SPA_MEDIA_SUBTYPE_raw)
    return;
  spa_video_info_raw raw{};
  if (spa_format_video_raw_parse(param, &raw) < 0) return;
  monitor->order = pixel_order(raw.format);
  monitor->format_width = raw.size.width;
  monitor->format_height = raw.size.height;

  // Shared memory only: memory we can read directly, with any GPU left out.
  std::uint8_t buffer[256];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
  // dataType is a mask of accepted memory kinds: MemPtr is 1 and MemFd is 2, so the value is 2 | 4
  // = 6, which leaves DMA buffers out.
  const spa_pod* buffers = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
      SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
  pw_stream_update_params(monitor->stream, &buffers, 1);
}

// Runs on the loop thread like on_param_changed, because the stream is connected without the
// realtime flag; the format fields therefore need no lock.
void Streams::on_process(void* data) {
  auto* monitor = static_cast<Monitor*>(data);
  // Only the newest picture matters; older ones queued behind it go straight back.
  pw_buffer* newest = nullptr;
  // With A, B and C queued, A is returned when B is taken and B when C is, which leaves C. Each
  // buffer must go back, or the stream runs out of them.
  while (pw_buffer* queued = pw_stream_dequeue_buffer(monitor->stream)) {
    if (newest != nullptr) pw_stream_queue_buffer(monitor->stream, newest);
    newest = queued;
  }
  if (newest == nullptr) return;
  const spa_buffer* buffer = newest->buffer;
  bool converted = false;
  if (monitor->order && buffer->n_datas >= 1) {
    const spa_data& plane = buffer->datas[0];
    const bool shared_memory = plane.type == SPA_DATA_MemFd || plane.type == SPA_DATA_MemPtr;
    const bool corrupted = plane.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED;
    // An empty chunk carries no picture. A negative stride is refused because the cast to size_t
    // below would turn it into a huge row length.
    if (shared_memory && plane.data != nullptr && !corrupted && plane.chunk->size > 0 &&
        plane.chunk->stride >= 0) {
      const SharedFrame frame{static_cast<const std::uint8_t*>(plane.data),
                              plane.maxsize,
                              plane.chunk->offset,
                              static_cast<std::size_t>(plane.chunk->stride),
                              monitor->format_width,
                              monitor->format_height,
                              *monitor->order};
      converted = shared_frame_to_rgba(frame, monitor->back);
    }
  }
  // Returned only after the conversion, since the sender may overwrite the memory as soon as it
  // has the buffer back.
  pw_stream_queue_buffer(monitor->stream, newest);
  if (!converted) return;
  const std::lock_guard lock(monitor->owner->mutex);
  // A swap keeps the locked part short whatever the picture size, and leaves the old front's
  // storage to `back` for the next conversion.
  monitor->front.swap(monitor->back);
  monitor->width = monitor->format_width;
  monitor->height = monitor->format_height;
  monitor->has_frame = true;
  monitor->owner->changed.notify_all();
}

Status Streams::connect() {
  initialise_pipewire();
  loop = pw_thread_loop_new("qx_remote-screen", nullptr);
  if (loop == nullptr) return fail("cannot start the screen stream thread");
  context = pw_context_new(pw_thread_loop_get_loop(loop), nullptr, 0);
  if (context == nullptr) return fail("cannot start the screen stream thread");
  if (pw_thread_loop_start(loop) < 0) return fail("cannot start the screen stream thread");

  // PipeWire keeps a pointer to the event tables instead of a copy, so they are static and outlive
  // every listener.
  static const pw_core_events core_events = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = on_core_error;
    return events;
  }();
  static const pw_registry_events registry_events = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global_remove = on_global_remove;
    return events;
  }();
  static const pw_stream_events stream_events = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = on_state_changed;
    events.param_changed = on_param_changed;
    events.process = on_process;
    return events;
  }();

  // The loop is already running. Holding its lock until return keeps callbacks out while the
  // listeners are added and `monitors` is filled.
  pw_thread_loop_lock(loop);
  struct Unlock {
    pw_thread_loop* loop;
    ~Unlock() { pw_thread_loop_unlock(loop); }
  } unlock{loop};
  // The core owns the descriptor from here on, also when connecting fails.
  core = pw_context_connect_fd(context, portal->take_pipewire_remote(), nullptr, 0);
  if (core == nullptr)
    return std::unexpected(Error::from_errno("cannot open the shared screen's stream", errno));
  pw_core_add_listener(core, &core_listener, &core_events, this);
  registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
  // Without a registry only the notice of a removed node is lost; stream states and core errors
  // still end the sharing.
  if (registry != nullptr) pw_registry_add_listener(registry, &registry_listener, &registry_events, this);

  for (const PortalStream& granted : portal->streams()) {
    auto monitor = std::make_unique<Monitor>();
    monitor->owner = this;
    monitor->granted = granted;
    monitor->stream = pw_stream_new(core, "qx_remote screen",
                                    pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                      "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (monitor->stream == nullptr)
      return std::unexpected(Error::from_errno("cannot open the shared screen's stream", errno));
    pw_stream_add_listener(monitor->stream, &monitor->listener, &stream_events, monitor.get());

    // Every 32-bit order the desktop may offer, at any size and rate.
    std::uint8_t buffer[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const spa_rectangle size{1920, 1080};
    const spa_rectangle smallest{1, 1};
    const spa_rectangle largest{16384, 16384};
    const spa_fraction rate{30, 1};
    const spa_fraction slowest{0, 1};
    const spa_fraction fastest{1000, 1};
    // The 9 counts the default as well: BGRx stands first as the preferred format and again as one
    // of the eight alternatives. In the ranges the first value is likewise the preference,
    // followed by the bounds.
    const spa_pod* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(9, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_xRGB,
                               SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ABGR),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &smallest, &largest),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &fastest)));
    // MAP_BUFFERS has PipeWire map MemFd memory. Without it plane.data would be null for such
    // buffers and on_process would drop every one of them.
    const int connected = pw_stream_connect(
        monitor->stream, PW_DIRECTION_INPUT, granted.node_id,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), &format, 1);
    if (connected < 0)
      return fail("cannot open the shared screen's stream",
                  Error(std::string("PipeWire: ") + spa_strerror(connected)));
    monitors.push_back(std::move(monitor));
  }
  // Set last, so neither the time the person took to answer nor the connecting counts against
  // first_frame_limit.
  sharing_began = Clock::now();
  return {};
}

PortalScreenCapture::PortalScreenCapture(std::unique_ptr<Streams> streams) : streams_(std::move(streams)) {}
// Defined here because unique_ptr needs the complete Streams to delete it.
PortalScreenCapture::~PortalScreenCapture() = default;

Result<std::unique_ptr<PortalScreenCapture>> PortalScreenCapture::start(
    const PortalCaptureSettings& settings) {
  auto granted = ScreenCastPortal::start({settings.restore_token_file, settings.answer_limit});
  if (!granted) return std::unexpected(std::move(granted.error()));
  return connect(std::make_shared<ScreenCastPortal>(std::move(*granted)), settings.first_frame_limit);
}

Result<std::unique_ptr<PortalScreenCapture>> PortalScreenCapture::connect(
    std::shared_ptr<ScreenCastPortal> granted, std::chrono::milliseconds first_frame_limit) {
  auto streams = std::make_unique<Streams>(std::move(granted));
  streams->first_frame_limit = first_frame_limit;
  if (auto connected = streams->connect(); !connected) return std::unexpected(std::move(connected.error()));
  // The constructor is private, which rules out make_unique.
  return std::unique_ptr<PortalScreenCapture>(new PortalScreenCapture(std::move(streams)));
}

Result<std::vector<ScreenMonitor>> PortalScreenCapture::list_monitors() {
  std::vector<ScreenMonitor> listed;
  const std::lock_guard lock(streams_->mutex);
  // The reason is copied and stays in place, so later calls report it too.
  if (streams_->ended) return std::unexpected(*streams_->ended);
  for (const auto& monitor : streams_->monitors) {
    const PortalStream& granted = monitor->granted;
    // The desktop's sizes where it gave them; a picture's own size once one arrived.
    const bool pictured = monitor->has_frame;
    // No monitor is marked primary, and a position the desktop did not give becomes 0.
    listed.push_back(ScreenMonitor{granted.node_id, false, granted.x.value_or(0), granted.y.value_or(0),
                                   pictured ? monitor->width : granted.width,
                                   pictured ? monitor->height : granted.height});
  }
  return listed;
}

// An identifier that is not shared fails at once, without waiting. `image` is written only on
// success.
Status PortalScreenCapture::capture(const ScreenMonitor& wanted, CapturedImage& image) {
  std::unique_lock lock(streams_->mutex);
  Streams::Monitor* monitor = nullptr;
  for (const auto& candidate : streams_->monitors)
    if (candidate->granted.node_id == wanted.id) monitor = candidate.get();
  if (monitor == nullptr) return fail("the screen monitor is no longer shared");
  const auto deadline = streams_->sharing_began + streams_->first_frame_limit;
  // The deadline counts from the start of sharing, not from this call. With a limit of 5 s, a call
  // made 2 s in waits at most 3 s, and one made at 6 s without a picture fails immediately.
  streams_->changed.wait_until(lock, deadline, [&] { return monitor->has_frame || streams_->ended; });
  // Tested before has_frame, so that a picture kept from before the end is not passed off as
  // current.
  if (streams_->ended) return std::unexpected(*streams_->ended);
  if (!monitor->has_frame) {
    return fail("the desktop sent no picture of the shared screen",
                Error("none within " + std::to_string(streams_->first_frame_limit.count()) + " ms"));
  }
  image.width = monitor->width;
  image.height = monitor->height;
  // Copied under the mutex, as on_process could otherwise swap `front` away midway. assign reuses
  // the caller's storage when it is large enough.
  image.rgba.assign(monitor->front.begin(), monitor->front.end());
  return {};
}

}  // namespace qx_remote_agent
