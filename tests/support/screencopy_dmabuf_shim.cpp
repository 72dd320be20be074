// Test-only preload for xdg-desktop-portal-wlr 0.7, never part of the product. That release refuses
// to start a screen cast unless wlr-screencopy (version 3) names a DMA-BUF format, and a compositor
// without a GPU never does: Start fails with "unable to receive a valid format from
// wlr_screencopy". This shim repeats each shared-memory format of a screencopy frame as if it were
// a DMA-BUF one. Without a render node the portal cannot allocate DMA-BUFs, so frames still travel
// as shared memory; the consumer sees what a desktop with a GPU would offer it.
#include <dlfcn.h>
#include <pthread.h>

#include <cstdint>
#include <cstring>

extern "C" {

struct wl_proxy;
const char* wl_proxy_get_class(struct wl_proxy* proxy);

typedef void (*implementation_t)(void);

// zwlr_screencopy_frame_v1's events in protocol order (version 3).
struct frame_listener {
  void (*buffer)(void* data, struct wl_proxy* frame, uint32_t format, uint32_t width, uint32_t height,
                 uint32_t stride);
  void (*flags)(void* data, struct wl_proxy* frame, uint32_t flags);
  void (*ready)(void* data, struct wl_proxy* frame, uint32_t sec_hi, uint32_t sec_lo, uint32_t nsec);
  void (*failed)(void* data, struct wl_proxy* frame);
  void (*damage)(void* data, struct wl_proxy* frame, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
  void (*linux_dmabuf)(void* data, struct wl_proxy* frame, uint32_t format, uint32_t width, uint32_t height);
  void (*buffer_done)(void* data, struct wl_proxy* frame);
};

// Frames live one capture each; a small table of the listeners the portal registered suffices.
enum { slots = 64 };
static struct {
  struct wl_proxy* frame;
  const struct frame_listener* listener;
} registered[slots];
static unsigned next_slot;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

static const frame_listener* listener_of(struct wl_proxy* frame) {
  const frame_listener* found = nullptr;
  pthread_mutex_lock(&lock);
  for (unsigned i = 0; i < slots; ++i)
    if (registered[i].frame == frame) found = registered[i].listener;
  pthread_mutex_unlock(&lock);
  return found;
}

// wl_shm names its two oldest formats 0 and 1; every other wl_shm format is the DRM fourcc.
static uint32_t drm_format(uint32_t shm_format) {
  if (shm_format == 0) return 0x34325241;  // ARGB8888
  if (shm_format == 1) return 0x34325258;  // XRGB8888
  return shm_format;
}

static void on_buffer(void* data, struct wl_proxy* frame, uint32_t format, uint32_t width, uint32_t height,
                      uint32_t stride) {
  const struct frame_listener* listener = listener_of(frame);
  if (listener == nullptr) return;
  if (listener->buffer) listener->buffer(data, frame, format, width, height, stride);
  if (listener->linux_dmabuf) listener->linux_dmabuf(data, frame, drm_format(format), width, height);
}

#define FORWARD(event, parameters, arguments)                              \
  static void on_##event parameters {                                      \
    const struct frame_listener* listener = listener_of(frame);            \
    if (listener != nullptr && listener->event) listener->event arguments; \
  }
FORWARD(flags, (void* data, struct wl_proxy* frame, uint32_t flags), (data, frame, flags))
FORWARD(ready, (void* data, struct wl_proxy* frame, uint32_t hi, uint32_t lo, uint32_t nsec),
        (data, frame, hi, lo, nsec))
FORWARD(failed, (void* data, struct wl_proxy* frame), (data, frame))
FORWARD(damage, (void* data, struct wl_proxy* frame, uint32_t x, uint32_t y, uint32_t w, uint32_t h),
        (data, frame, x, y, w, h))
FORWARD(linux_dmabuf, (void* data, struct wl_proxy* frame, uint32_t format, uint32_t w, uint32_t h),
        (data, frame, format, w, h))
FORWARD(buffer_done, (void* data, struct wl_proxy* frame), (data, frame))

static const struct frame_listener forwarding = {on_buffer, on_flags,        on_ready,      on_failed,
                                                 on_damage, on_linux_dmabuf, on_buffer_done};

int wl_proxy_add_listener(struct wl_proxy* proxy, implementation_t* implementation, void* data) {
  static int (*real)(struct wl_proxy*, implementation_t*, void*);
  if (real == nullptr)
    real = (int (*)(struct wl_proxy*, implementation_t*, void*))dlsym(RTLD_NEXT, "wl_proxy_add_listener");
  if (strcmp(wl_proxy_get_class(proxy), "zwlr_screencopy_frame_v1") != 0)
    return real(proxy, implementation, data);
  pthread_mutex_lock(&lock);
  // A new frame may reuse the address of a destroyed one.
  for (unsigned i = 0; i < slots; ++i)
    if (registered[i].frame == proxy) registered[i].frame = nullptr;
  registered[next_slot].frame = proxy;
  registered[next_slot].listener = (const struct frame_listener*)implementation;
  next_slot = (next_slot + 1) % slots;
  pthread_mutex_unlock(&lock);
  return real(proxy, (implementation_t*)&forwarding, data);
}

}  // extern "C"
