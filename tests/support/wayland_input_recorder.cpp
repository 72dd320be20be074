/*
 * Connects to a compositor as a client, puts up a fullscreen window for each output and notes the
 * pointer and keyboard input they receive. The connection lives in a Client on the recorder's own
 * thread, which sleeps in poll until the compositor or another thread has something for it.
 * Listeners turn protocol events into records, stored under mutex_ and announced through changed_,
 * where the public methods read or wait for them. Call wait_until_ready before sending input,
 * since the windows may not be up yet. Once failure_ is set, nothing more is recorded and waits
 * return at once.
 */
#include "tests/support/wayland_input_recorder.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "xdg-shell-client-protocol.h"

namespace qx_remote_test {

namespace {

// The destroy function is a template argument, so an Owned needs no function pointer at run time
// and can start out empty. unique_ptr does not call it for null.
template <typename T, void (*destroy)(T*)>
struct Destroyer {
  void operator()(T* object) const { destroy(object); }
};
template <typename T, void (*destroy)(T*)>
using Owned = std::unique_ptr<T, Destroyer<T, destroy>>;

WaylandRecordedInput input(WaylandRecordedInput::Kind kind, std::string output) {
  WaylandRecordedInput made;
  made.kind = kind;
  made.output = std::move(output);
  return made;
}

}  // namespace

// Used from the recorder's thread alone, so it needs no lock of its own; what is shared are the
// recorder's members, reached through the reference. Members are destroyed from the last to the
// first, which lets the protocol objects go before the display they belong to.
struct WaylandInputRecorder::Client {
  struct Output {
    Owned<wl_output, wl_output_destroy> output;
    std::string name;
    std::int32_t width = 0;  // of the current mode
    std::int32_t height = 0;
  };
  struct Window {
    Client* client = nullptr;
    const Output* wanted = nullptr;
    Owned<wl_surface, wl_surface_destroy> surface;
    Owned<xdg_surface, xdg_surface_destroy> shell_surface;
    Owned<xdg_toplevel, xdg_toplevel_destroy> toplevel;
    Owned<wl_buffer, wl_buffer_destroy> buffer;
    std::int32_t width = 0;  // as the compositor asked, or 0
    std::int32_t height = 0;
    std::int32_t buffer_width = 0;
    std::int32_t buffer_height = 0;
    // Name of the output the surface entered last, cleared when it leaves that one.
    std::string shown_on;
  };

  WaylandInputRecorder& recorder;
  Owned<wl_display, wl_display_disconnect> display;
  Owned<wl_registry, wl_registry_destroy> registry;
  Owned<wl_compositor, wl_compositor_destroy> compositor;
  Owned<wl_shm, wl_shm_destroy> shm;
  Owned<xdg_wm_base, xdg_wm_base_destroy> shell;
  Owned<wl_seat, wl_seat_destroy> seat;
  Owned<wl_pointer, wl_pointer_release> pointer;
  Owned<wl_keyboard, wl_keyboard_release> keyboard;
  Owned<wl_callback, wl_callback_destroy> ready_check;
  bool ready_at_check = false;
  std::vector<std::unique_ptr<Output>> outputs;
  std::vector<std::unique_ptr<Window>> windows;
  // Points into windows, or null when the pointer is over none of them. Windows are kept as long
  // as the Client, so the address stays valid.
  const Window* pointer_window = nullptr;
  const Window* keyboard_window = nullptr;
  // Wheel steps waiting for their axis event, by axis number: 0 is vertical, 1 horizontal.
  std::int32_t pending_discrete[2] = {0, 0};
  Owned<xkb_context, xkb_context_unref> xkb{xkb_context_new(XKB_CONTEXT_NO_FLAGS)};
  Owned<xkb_keymap, xkb_keymap_unref> keymap;
  Owned<xkb_state, xkb_state_unref> state;

  explicit Client(WaylandInputRecorder& owner) : recorder(owner) {}

  const Window* window_of(wl_surface* surface) const {
    for (const auto& window : windows)
      if (window->surface.get() == surface) return window.get();
    return nullptr;
  }
  static std::string output_of(const Window* window) {
    return window != nullptr ? window->shown_on : std::string();
  }

  // wl_fixed_t has 8 fraction bits, so 2688 becomes 10.5. The position counts from the window's
  // corner, which is the output's while the window fills it.
  void record_motion(wl_fixed_t x, wl_fixed_t y) {
    auto recorded = input(WaylandRecordedInput::Kind::Motion, output_of(pointer_window));
    recorded.x = wl_fixed_to_double(x);
    recorded.y = wl_fixed_to_double(y);
    record(std::move(recorded));
  }

  void record(WaylandRecordedInput input) {
    // Pressing and releasing key 30 leaves held_keys_ without it and events_ two longer. The sets
    // and the list change under one lock and before the notification, so a woken waiter finds both
    // up to date.
    std::lock_guard lock(recorder.mutex_);
    if (input.kind == WaylandRecordedInput::Kind::Key) {
      if (input.pressed)
        recorder.held_keys_.insert(input.code);
      else
        recorder.held_keys_.erase(input.code);
    }
    if (input.kind == WaylandRecordedInput::Kind::Button) {
      if (input.pressed)
        recorder.held_buttons_.insert(input.code);
      else
        recorder.held_buttons_.erase(input.code);
    }
    recorder.events_.push_back(std::move(input));
    recorder.changed_.notify_all();
  }

  bool ready() const {
    // A missing state means no usable keymap has arrived, so key texts would be empty. With two
    // outputs, two windows on the same one are not enough: each output needs a window that has a
    // buffer and has entered it.
    if (pointer == nullptr || keyboard == nullptr || state == nullptr || windows.empty()) return false;
    // The compositor may move windows between outputs when the layout changes: any will do.
    return std::ranges::all_of(outputs, [&](const auto& output) {
      return std::ranges::any_of(windows, [&](const auto& window) {
        return window->buffer != nullptr && window->shown_on == output->name;
      });
    });
  }

  void add_global(std::uint32_t name, const char* interface, std::uint32_t version) {
    // Binding above the offered version is a protocol error, hence the smaller of the two: a seat
    // offered at 9 is bound at 5, one offered at 3 at 3.
    const auto bind = [&](const wl_interface& known, std::uint32_t wanted) {
      return wl_registry_bind(registry.get(), name, &known, std::min(version, wanted));
    };
    if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
      compositor.reset(static_cast<wl_compositor*>(bind(wl_compositor_interface, 4)));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
      shm.reset(static_cast<wl_shm*>(bind(wl_shm_interface, 1)));
    } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
      shell.reset(static_cast<xdg_wm_base*>(bind(xdg_wm_base_interface, 1)));
      // Listeners are static because libwayland keeps the pointer, not a copy. A client that
      // leaves pings unanswered can be treated as hung.
      static const xdg_wm_base_listener listener = {
          .ping = [](void*, xdg_wm_base* shell, std::uint32_t serial) { xdg_wm_base_pong(shell, serial); },
      };
      xdg_wm_base_add_listener(shell.get(), &listener, this);
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && seat == nullptr) {
      // Version 5: discrete wheel steps and frames.
      seat.reset(static_cast<wl_seat*>(bind(wl_seat_interface, 5)));
      static const wl_seat_listener listener = {
          .capabilities =
              [](void* data, wl_seat*, std::uint32_t capabilities) {
                static_cast<Client*>(data)->seat_changed(capabilities);
              },
          .name = [](void*, wl_seat*, const char*) {},
      };
      wl_seat_add_listener(seat.get(), &listener, this);
    } else if (std::strcmp(interface, wl_output_interface.name) == 0 && version >= 2) {
      // Names come with version 4; an older compositor's outputs (mutter 43) stay unnamed.
      auto& output = outputs.emplace_back(std::make_unique<Output>());
      output->output.reset(static_cast<wl_output*>(bind(wl_output_interface, 4)));
      static const wl_output_listener listener = {
          .geometry = [](void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                         std::int32_t, const char*, const char*, std::int32_t) {},
          .mode =
              [](void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height,
                 std::int32_t) {
                if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
                static_cast<Output*>(data)->width = width;
                static_cast<Output*>(data)->height = height;
              },
          .done = [](void*, wl_output*) {},
          .scale = [](void*, wl_output*, std::int32_t) {},
          .name = [](void* data, wl_output*, const char* name) { static_cast<Output*>(data)->name = name; },
          .description = [](void*, wl_output*, const char*) {},
      };
      // The Output itself is the listener's data. It is allocated on its own, so its address holds
      // when the vector grows.
      wl_output_add_listener(output->output.get(), &listener, output.get());
    }
  }

  // A seat that loses its last pointer or keyboard leaves ours inert: take new ones when it regains them.
  void seat_changed(std::uint32_t capabilities) {
    const bool has_pointer = (capabilities & WL_SEAT_CAPABILITY_POINTER) != 0;
    const bool has_keyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
    if (!has_pointer) pointer.reset();
    if (!has_keyboard) {
      keyboard.reset();
      state.reset();
    }
    // A change of one capability announces them all again. An existing pointer is kept then, since
    // a second one would deliver each event twice.
    if (has_pointer && pointer == nullptr) {
      pointer.reset(wl_seat_get_pointer(seat.get()));
      wl_pointer_add_listener(pointer.get(), &pointer_listener, this);
    }
    if (has_keyboard && keyboard == nullptr) {
      keyboard.reset(wl_seat_get_keyboard(seat.get()));
      wl_keyboard_add_listener(keyboard.get(), &keyboard_listener, this);
    }
  }

  // Ready once a round trip that began when everything was in place has come back: the compositor
  // has then handled our requests for the pointer and keyboard too.
  void check_ready() {
    // While a check is under way nothing new is sent. check_ready_ stays set until one succeeds,
    // so the loop in run() asks again after each answer, one round trip at a time.
    if (ready_check != nullptr) return;
    ready_check.reset(wl_display_sync(display.get()));
    // Noted now and not when the answer comes: requests made before this sync are covered by it,
    // later ones are not.
    ready_at_check = ready();
    static const wl_callback_listener listener = {
        .done =
            [](void* data, wl_callback*, std::uint32_t) {
              auto* client = static_cast<Client*>(data);
              client->ready_check.reset();
              std::lock_guard lock(client->recorder.mutex_);
              if (!client->ready_at_check) return;
              client->recorder.ready_ = true;
              client->recorder.check_ready_ = false;
              client->recorder.changed_.notify_all();
            },
    };
    wl_callback_add_listener(ready_check.get(), &listener, this);
  }

  // A fullscreen window on each output, black.
  void show_windows() {
    for (const auto& output : outputs) {
      auto& window = windows.emplace_back(std::make_unique<Window>());
      window->client = this;
      window->wanted = output.get();
      window->surface.reset(wl_compositor_create_surface(compositor.get()));
      static const wl_surface_listener surface_listener = {
          .enter =
              [](void* data, wl_surface*, wl_output* entered) {
                auto* window = static_cast<Window*>(data);
                for (const auto& output : window->client->outputs)
                  if (output->output.get() == entered) window->shown_on = output->name;
              },
          .leave =
              [](void* data, wl_surface*, wl_output* left) {
                auto* window = static_cast<Window*>(data);
                for (const auto& output : window->client->outputs)
                  if (output->output.get() == left && window->shown_on == output->name)
                    window->shown_on.clear();
              },
      };
      wl_surface_add_listener(window->surface.get(), &surface_listener, window.get());
      window->shell_surface.reset(xdg_wm_base_get_xdg_surface(shell.get(), window->surface.get()));
      static const xdg_surface_listener shell_surface_listener = {
          .configure =
              [](void* data, xdg_surface* shell_surface, std::uint32_t serial) {
                // The acknowledgement has to come before the commit that draw makes. The size is
                // already in the window, as xdg_toplevel's configure is sent before xdg_surface's.
                xdg_surface_ack_configure(shell_surface, serial);
                static_cast<Window*>(data)->client->draw(*static_cast<Window*>(data));
              },
      };
      xdg_surface_add_listener(window->shell_surface.get(), &shell_surface_listener, window.get());
      window->toplevel.reset(xdg_surface_get_toplevel(window->shell_surface.get()));
      static const xdg_toplevel_listener toplevel_listener = {
          .configure =
              [](void* data, xdg_toplevel*, std::int32_t width, std::int32_t height, wl_array*) {
                auto* window = static_cast<Window*>(data);
                // A size of 0 by 0 leaves the choice to the client, so the last real size is kept.
                if (width > 0 && height > 0) {
                  window->width = width;
                  window->height = height;
                }
              },
          .close = [](void*, xdg_toplevel*) {},
          .configure_bounds = [](void*, xdg_toplevel*, std::int32_t, std::int32_t) {},
          .wm_capabilities = [](void*, xdg_toplevel*, wl_array*) {},
      };
      xdg_toplevel_add_listener(window->toplevel.get(), &toplevel_listener, window.get());
      xdg_toplevel_set_fullscreen(window->toplevel.get(), output->output.get());
      // The first commit must carry no buffer: it asks for the first configure, and draw attaches
      // the buffer in answer to that.
      wl_surface_commit(window->surface.get());
    }
  }

  // The first configure leaves the size to us: the output's, as the window will be fullscreen.
  void draw(Window& window) {
    const std::int32_t width = window.width > 0 ? window.width : window.wanted->width;
    const std::int32_t height = window.height > 0 ? window.height : window.wanted->height;
    // Nothing to redraw, but the acknowledged configure still takes effect only with a commit.
    if (width == window.buffer_width && height == window.buffer_height) {
      wl_surface_commit(window.surface.get());
      return;
    }
    const std::int32_t stride = width * 4;
    const std::int32_t size = stride * height;
    // New pages of a memfd read as zero, which is black in XRGB8888, so no pixel has to be
    // written. A 1920 x 1080 window takes 7680 x 1080 = 8294400 bytes.
    const int fd = ::memfd_create("recorder-window", MFD_CLOEXEC);
    if (fd < 0 || ::ftruncate(fd, size) != 0) {
      if (fd >= 0) ::close(fd);
      return;
    }
    wl_shm_pool* pool = wl_shm_create_pool(shm.get(), fd, size);
    window.buffer.reset(wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888));
    window.buffer_width = width;
    window.buffer_height = height;
    wl_shm_pool_destroy(pool);
    ::close(fd);
    wl_surface_attach(window.surface.get(), window.buffer.get(), 0, 0);
    wl_surface_damage(window.surface.get(), 0, 0, width, height);
    wl_surface_commit(window.surface.get());
  }

  // Takes over fd and closes it whether or not the mapping works; a mapping outlives its
  // descriptor. The text is parsed before it is unmapped, and a keymap that does not parse leaves
  // state null.
  void take_keymap(int fd, std::uint32_t size) {
    void* text = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (text == MAP_FAILED) return;
    keymap.reset(xkb_keymap_new_from_string(xkb.get(), static_cast<const char*>(text),
                                            XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
    ::munmap(text, size);
    state.reset(keymap != nullptr ? xkb_state_new(keymap.get()) : nullptr);
  }

  // Wayland sends evdev codes, and XKB numbers keys 8 higher: 30, the A key, is looked up as 38.
  // The modifiers come from state, so on a US layout the same key gives "a" or "A". Keys without
  // text give an empty string.
  std::string text_of(std::uint32_t key) const {
    if (state == nullptr) return {};
    char text[64] = {};
    xkb_state_key_get_utf8(state.get(), key + 8, text, sizeof text);
    return text;
  }

  static const wl_pointer_listener pointer_listener;
  static const wl_keyboard_listener keyboard_listener;
};

// Entering a window already carries a position, which is recorded as a motion, since no separate
// motion event need follow.
const wl_pointer_listener WaylandInputRecorder::Client::pointer_listener = {
    .enter =
        [](void* data, wl_pointer*, std::uint32_t, wl_surface* surface, wl_fixed_t x, wl_fixed_t y) {
          auto* client = static_cast<Client*>(data);
          client->pointer_window = client->window_of(surface);
          client->record_motion(x, y);
        },
    .leave = [](void* data, wl_pointer*, std::uint32_t,
                wl_surface*) { static_cast<Client*>(data)->pointer_window = nullptr; },
    .motion = [](void* data, wl_pointer*, std::uint32_t, wl_fixed_t x,
                 wl_fixed_t y) { static_cast<Client*>(data)->record_motion(x, y); },
    .button =
        [](void* data, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t button, std::uint32_t state) {
          auto* client = static_cast<Client*>(data);
          auto recorded = input(WaylandRecordedInput::Kind::Button, output_of(client->pointer_window));
          recorded.code = button;
          recorded.pressed = state == WL_POINTER_BUTTON_STATE_PRESSED;
          client->record(std::move(recorded));
        },
    .axis =
        [](void* data, wl_pointer*, std::uint32_t, std::uint32_t axis, wl_fixed_t value) {
          auto* client = static_cast<Client*>(data);
          auto recorded = input(WaylandRecordedInput::Kind::Axis, output_of(client->pointer_window));
          recorded.code = axis;
          recorded.value = wl_fixed_to_double(value);
          // Taken and set back to 0, so a step counts once: a wheel click leaves 1 here for its
          // axis event, and a later smooth scroll records 0. Axis numbers from 2 on have no slot.
          recorded.discrete = axis < 2 ? std::exchange(client->pending_discrete[axis], 0) : 0;
          client->record(std::move(recorded));
        },
    .frame = [](void*, wl_pointer*) {},
    .axis_source = [](void*, wl_pointer*, std::uint32_t) {},
    .axis_stop = [](void*, wl_pointer*, std::uint32_t, std::uint32_t) {},
    // Comes before the axis event of the same frame.
    .axis_discrete =
        [](void* data, wl_pointer*, std::uint32_t axis, std::int32_t discrete) {
          if (axis < 2) static_cast<Client*>(data)->pending_discrete[axis] = discrete;
        },
    .axis_value120 = [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},
};

const wl_keyboard_listener WaylandInputRecorder::Client::keyboard_listener = {
    .keymap = [](void* data, wl_keyboard*, std::uint32_t, int fd,
                 std::uint32_t size) { static_cast<Client*>(data)->take_keymap(fd, size); },
    .enter =
        [](void* data, wl_keyboard*, std::uint32_t, wl_surface* surface, wl_array* keys) {
          auto* client = static_cast<Client*>(data);
          client->keyboard_window = client->window_of(surface);
          std::lock_guard lock(client->recorder.mutex_);
          // The compositor lists the keys already down when focus arrives. They replace the set
          // without making events, so held_keys() can name a key that events() shows no press for.
          client->recorder.held_keys_.clear();
          const auto* key = static_cast<const std::uint32_t*>(keys->data);
          for (std::size_t i = 0; i < keys->size / sizeof *key; ++i)
            client->recorder.held_keys_.insert(key[i]);
        },
    .leave = [](void* data, wl_keyboard*, std::uint32_t,
                wl_surface*) { static_cast<Client*>(data)->keyboard_window = nullptr; },
    .key =
        [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key, std::uint32_t state) {
          auto* client = static_cast<Client*>(data);
          auto recorded = input(WaylandRecordedInput::Kind::Key, output_of(client->keyboard_window));
          recorded.code = key;
          recorded.pressed = state == WL_KEYBOARD_KEY_STATE_PRESSED;
          if (recorded.pressed) recorded.text = client->text_of(key);
          client->record(std::move(recorded));
        },
    .modifiers =
        [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed, std::uint32_t latched,
           std::uint32_t locked, std::uint32_t group) {
          auto* client = static_cast<Client*>(data);
          // The compositor has already worked out the modifiers, so they are set as masks and not
          // derived from key events. The two zeros are the depressed and latched layouts; group
          // goes in as the locked one.
          if (client->state != nullptr)
            xkb_state_update_mask(client->state.get(), depressed, latched, locked, 0, 0, group);
        },
    .repeat_info = [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
};

// If the display is not named or the eventfd cannot be made, no thread starts and failure_ says
// so.
WaylandInputRecorder::WaylandInputRecorder(const SpawnedProcess::Environment& environment) {
  const auto runtime = environment.find("XDG_RUNTIME_DIR");
  const auto display = environment.find("WAYLAND_DISPLAY");
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (runtime == environment.end() || display == environment.end() || wake_fd_ < 0) {
    failure_ = "no Wayland display";
    return;
  }
  thread_ = std::thread([this, socket = runtime->second + "/" + display->second] { run(socket); });
}

// The flag is set before the wake, so the thread sees it on the pass the wake causes. wake_fd_ is
// closed last because the thread uses it until the join.
WaylandInputRecorder::~WaylandInputRecorder() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake();
    thread_.join();
  }
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

// Runs until stopping_ is set or something fails; the Client, and with it the connection, ends on
// return. stop stores the reason and wakes waiters, which would otherwise sit out their limit.
void WaylandInputRecorder::run(std::string socket) {
  const auto stop = [&](std::string why) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(why);
    changed_.notify_all();
  };
  Client client(*this);
  client.display.reset(wl_display_connect(socket.c_str()));
  if (client.display == nullptr) return stop("cannot connect to " + socket);
  wl_display* display = client.display.get();
  client.registry.reset(wl_display_get_registry(display));
  static const wl_registry_listener registry_listener = {
      .global =
          [](void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
            static_cast<Client*>(data)->add_global(name, interface, version);
          },
      .global_remove = [](void*, wl_registry*, std::uint32_t) {},
  };
  wl_registry_add_listener(client.registry.get(), &registry_listener, &client);
  // Globals first, then the outputs' names.
  if (wl_display_roundtrip(display) < 0 || wl_display_roundtrip(display) < 0)
    return stop("no answer to the registry");
  if (client.compositor == nullptr || client.shm == nullptr || client.shell == nullptr ||
      client.seat == nullptr || client.outputs.empty())
    return stop("the compositor lacks what the recorder needs");
  client.show_windows();

  // Reading needs an empty queue, so queued events are dispatched until prepare_read succeeds.
  // From then on each path either reads or cancels.
  for (;;) {
    while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
    // Requests made by listeners sit in a buffer until this; without it poll could wait for
    // answers to requests not yet sent.
    wl_display_flush(display);
    pollfd sockets[] = {{wl_display_get_fd(display), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(sockets, 2, -1) < 0) {
      wl_display_cancel_read(display);
      return stop("poll failed");
    }
    if ((sockets[0].revents & POLLIN) != 0) {
      if (wl_display_read_events(display) < 0) return stop("the connection to the compositor was lost");
    } else {
      wl_display_cancel_read(display);
    }
    if (wl_display_dispatch_pending(display) < 0) return stop("the connection to the compositor was lost");
    // One read takes the counter to 0 however often wake() was called. The descriptor does not
    // block, so a pass caused by the compositor alone gets through.
    std::uint64_t wakes = 0;
    (void)!::read(wake_fd_, &wakes, sizeof wakes);
    bool check = false;
    {
      // The flags are read after the eventfd is emptied: a wake() that comes after the read makes
      // the next poll return at once, so its flag is not missed.
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      check = check_ready_;
    }
    if (check) client.check_ready();
  }
}

void WaylandInputRecorder::wake() {
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

bool WaylandInputRecorder::wait_until_ready(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // An earlier ready_ is dropped, as the layout or the seat may have changed since. The wait
  // releases the lock, which lets the thread pick up check_ready_.
  ready_ = false;
  check_ready_ = true;
  wake();
  return changed_.wait_for(lock, limit, [&] { return ready_ || !failure_.empty(); }) && ready_;
}

bool WaylandInputRecorder::wait_until(
    const std::function<bool(const std::vector<WaylandRecordedInput>&)>& done,
    std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // done runs with mutex_ held, so it should look only at the list it is given. It is tried before
  // waiting, so events that came earlier count, and a failure gives false even if done would hold.
  return changed_.wait_for(lock, limit, [&] { return done(events_) || !failure_.empty(); }) &&
         failure_.empty();
}

std::vector<WaylandRecordedInput> WaylandInputRecorder::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::set<std::uint32_t> WaylandInputRecorder::held_keys() const {
  std::lock_guard lock(mutex_);
  return held_keys_;
}

std::set<std::uint32_t> WaylandInputRecorder::held_buttons() const {
  std::lock_guard lock(mutex_);
  return held_buttons_;
}

// Empty until the recorder fails or could not start.
std::string WaylandInputRecorder::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

}  // namespace qx_remote_test
