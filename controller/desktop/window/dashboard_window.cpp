#include "controller/desktop/window/dashboard_window.hpp"

#include <GL/gl.h>
#include <SDL2/SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include <deque>
#include <string>
#include <vector>

#include "controller/desktop/window/dashboard_view.hpp"
#include "controller/desktop/window/gl_window_port.hpp"

namespace qx_remote_controller::desktop {

using qx_remote_protocol::Error;
using qx_remote_protocol::Status;

namespace {

constexpr int window_width = 1120;
constexpr int window_height = 740;
constexpr int minimum_width = 900;
constexpr int minimum_height = 600;
// The frame procedure runs at least this often, so that events are applied and the pairing
// countdown moves without any user input.
constexpr Uint32 longest_frame_gap_ms = 250;
// How often the event channel is looked at between frames: an arriving event (a remote frame
// above all) is drawn within this time instead of waiting for the next 250 ms frame.
constexpr Uint32 idle_poll_ms = 40;
constexpr Uint32 session_poll_ms = 5;

Error sdl_error(std::string message) {
  return Error(std::move(message), Error(SDL_GetError()));
}

// Where no desktop display is reachable (over SSH, from a service started before the desktop) the
// toolkit falls back to a driver that draws into memory: the dashboard would "open" where nobody
// sees it, and this device would run as a target with no Stop that anyone could press. Only a
// desktop's drivers do, unless whoever started the program named a driver itself.
Status require_visible_video_driver() {
  const char* requested = SDL_getenv("SDL_VIDEODRIVER");
  if (requested != nullptr && *requested != '\0') return {};
  const char* chosen = SDL_GetCurrentVideoDriver();
  const std::string driver = chosen != nullptr ? chosen : "";
  if (driver == "x11" || driver == "wayland") return {};
  return qx_remote_protocol::fail(
      "cannot open the dashboard window",
      Error("no X11 or Wayland display is available (video driver \"" + driver + "\")"));
}

// The right Alt is AltGr on most layouts: it types characters, like Shift.
bool shortcut_held(Uint16 modifiers) {
  return (modifiers & (KMOD_LALT | KMOD_CTRL | KMOD_GUI)) != 0;
}

std::optional<qx_remote_protocol::PointerButton> forwarded_button(Uint8 button) {
  using qx_remote_protocol::PointerButton;
  switch (button) {
    case SDL_BUTTON_LEFT:
      return PointerButton::Left;
    case SDL_BUTTON_RIGHT:
      return PointerButton::Right;
    case SDL_BUTTON_MIDDLE:
      return PointerButton::Middle;
    default:
      return std::nullopt;
  }
}

// What the frame draws, in short: the same value means the same picture on the screen.
std::uint64_t fingerprint(const ImDrawData& data) {
  std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  const auto mix = [&hash](const void* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
      hash = (hash ^ static_cast<const unsigned char*>(bytes)[i]) * 1099511628211ULL;
  };
  mix(&data.DisplaySize, sizeof data.DisplaySize);
  for (int list = 0; list < data.CmdListsCount; ++list) {
    const ImDrawList& commands = *data.CmdLists[list];
    mix(commands.VtxBuffer.Data, static_cast<std::size_t>(commands.VtxBuffer.size_in_bytes()));
    mix(commands.IdxBuffer.Data, static_cast<std::size_t>(commands.IdxBuffer.size_in_bytes()));
    for (const ImDrawCmd& command : commands.CmdBuffer) {
      mix(&command.ClipRect, sizeof command.ClipRect);
      mix(&command.TextureId, sizeof command.TextureId);
      mix(&command.ElemCount, sizeof command.ElemCount);
    }
  }
  return hash;
}

// The native window with its OpenGL context and the toolkit bound to both; released in reverse.
class NativeWindow {
 public:
  NativeWindow() = default;
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;
  ~NativeWindow() {
    if (imgui_opengl_) ImGui_ImplOpenGL3_Shutdown();
    if (imgui_sdl_) ImGui_ImplSDL2_Shutdown();
    if (ImGui::GetCurrentContext()) ImGui::DestroyContext();
    if (context_) SDL_GL_DeleteContext(context_);
    if (window_) SDL_DestroyWindow(window_);
    if (sdl_) SDL_Quit();
  }

  Status open() {
    SDL_SetHint(SDL_HINT_APP_NAME, std::string(window_title).c_str());
    // A dashboard is an ordinary window: leave the desktop's compositor on.
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return std::unexpected(sdl_error("cannot open the dashboard window"));
    sdl_ = true;
    if (auto visible = require_visible_video_driver(); !visible) return visible;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    window_ = SDL_CreateWindow(std::string(window_title).c_str(), SDL_WINDOWPOS_CENTERED,
                               SDL_WINDOWPOS_CENTERED, window_width, window_height,
                               SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window_) return std::unexpected(sdl_error("cannot open the dashboard window"));
    SDL_SetWindowMinimumSize(window_, minimum_width, minimum_height);
    context_ = SDL_GL_CreateContext(window_);
    if (!context_) return std::unexpected(sdl_error("cannot create the dashboard's OpenGL 3.3 context"));
    SDL_GL_MakeCurrent(window_, context_);
    SDL_GL_SetSwapInterval(1);
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    // No layout file: the window keeps nothing on disk.
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().LogFilename = nullptr;
    apply_theme();
    fonts_ = load_fonts();
    imgui_sdl_ = ImGui_ImplSDL2_InitForOpenGL(window_, context_);
    imgui_opengl_ = ImGui_ImplOpenGL3_Init("#version 330 core");
    if (!imgui_sdl_ || !imgui_opengl_)
      return qx_remote_protocol::fail("cannot start the dashboard's drawing");
    return {};
  }

  SDL_Window* window() const { return window_; }
  const Fonts& fonts() const { return fonts_; }

  // Physical pixels per point: the drawable's size over the window's.
  float pixels_per_point() const {
    int window_w = 0;
    int window_h = 0;
    int drawable_w = 0;
    int drawable_h = 0;
    SDL_GetWindowSize(window_, &window_w, &window_h);
    SDL_GL_GetDrawableSize(window_, &drawable_w, &drawable_h);
    return window_w > 0 ? static_cast<float>(drawable_w) / static_cast<float>(window_w) : 1.0F;
  }

 private:
  bool sdl_ = false;
  SDL_Window* window_ = nullptr;
  SDL_GLContext context_ = nullptr;
  bool imgui_sdl_ = false;
  bool imgui_opengl_ = false;
  Fonts fonts_;
};

// The window's event loop: waits for input, an event from the worker or the 250 ms mark, then
// runs one frame.
class WindowLoop {
 public:
  WindowLoop(NativeWindow& native, DesktopApp& app) : native_(native), app_(app), port_(native.window()) {}

  void run() {
    while (!closed_) {
      wait_for_something();
      collect_window_events();
      if (closed_) break;
      draw();
    }
    if (app_.live_texture) port_.release_texture(*app_.live_texture);
  }

 private:
  void wait_for_something() {
    const Uint32 due = last_frame_ + longest_frame_gap_ms;
    // After input, one more frame at once: the toolkit settles hover and focus a frame late.
    if (had_input_) return;
    for (;;) {
      const Uint32 now = SDL_GetTicks();
      if (SDL_TICKS_PASSED(now, due)) return;
      const Uint32 slice =
          std::min(due - now, app_.session_busy || app_.live_texture ? session_poll_ms : idle_poll_ms);
      if (SDL_WaitEventTimeout(nullptr, static_cast<int>(slice)) != 0) return;
      if (auto event = app_.event_rx.try_receive()) {
        early_events_.push_back(std::move(*event));
        return;
      }
    }
  }

  void collect_window_events() {
    had_input_ = false;
    frame_pointer_ = pointer_;
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
      had_input_ = true;
      ImGui_ImplSDL2_ProcessEvent(&event);
      convert(event);
    }
  }

  void convert(const SDL_Event& event) {
    switch (event.type) {
      case SDL_QUIT:
        closed_ = true;
        break;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) closed_ = true;
        if (event.window.event == SDL_WINDOWEVENT_LEAVE) pointer_.reset();
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
            event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
          must_paint_ = true;
        break;
      case SDL_TEXTINPUT:
        // The modifiers as the key events before this text left them: the state SDL holds now may
        // already include keys pressed after it (a Ctrl+A right after a typed character would drop
        // the character).
        inputs_.emplace_back(raw_input::Text{event.text.text, shortcut_held(key_modifiers_)});
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        key_modifiers_ = event.key.keysym.mod;
        inputs_.emplace_back(raw_input::Key{event.key.keysym.sym, event.type == SDL_KEYDOWN,
                                            shortcut_held(event.key.keysym.mod)});
        break;
      case SDL_MOUSEMOTION:
        pointer_ = Point{static_cast<float>(event.motion.x), static_cast<float>(event.motion.y)};
        inputs_.emplace_back(raw_input::PointerMove{*pointer_});
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        pointer_ = Point{static_cast<float>(event.button.x), static_cast<float>(event.button.y)};
        inputs_.emplace_back(raw_input::PointerButton{forwarded_button(event.button.button),
                                                      event.type == SDL_MOUSEBUTTONDOWN, *pointer_});
        break;
      case SDL_MOUSEWHEEL: {
        const float flip = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0F : 1.0F;
        inputs_.emplace_back(raw_input::Wheel{event.wheel.preciseX * flip, event.wheel.preciseY * flip});
        break;
      }
      default:
        break;
    }
  }

  void draw() {
    const auto now = Clock::now();
    // Events taken while waiting arrived before the ones still queued: they go first.
    for (auto& event : early_events_) apply_event(app_, std::move(event), now, port_);
    early_events_.clear();

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    // The toolkit's backend follows the pointer only while the window has the keyboard; hover,
    // tooltips and clicks work on a window under the pointer without it, as elsewhere on the desktop.
    if (pointer_ && SDL_GetMouseFocus() == native_.window())
      ImGui::GetIO().MousePos = {pointer_->x, pointer_->y};
    ImGui::NewFrame();
    const FrameInput input{now, native_.pixels_per_point(), inputs_, frame_pointer_};
    const std::string_view title = draw_frame(app_, native_.fonts(), port_, input);
    inputs_.clear();
    ImGui::Render();
    if (title != title_) {
      title_ = title;
      SDL_SetWindowTitle(native_.window(), std::string(title_).c_str());
    }
    // An idle window mostly draws what it drew before: the software renderer is then spared the
    // painting, and the frame costs only the toolkit's layout.
    const std::uint64_t drawn = fingerprint(*ImGui::GetDrawData());
    if (!must_paint_ && drawn == last_fingerprint_ && port_.uploads() == painted_uploads_) {
      last_frame_ = SDL_GetTicks();
      return;
    }
    must_paint_ = false;
    last_fingerprint_ = drawn;
    painted_uploads_ = port_.uploads();
    const ImGuiIO& io = ImGui::GetIO();
    glViewport(0, 0, static_cast<int>(io.DisplaySize.x * io.DisplayFramebufferScale.x),
               static_cast<int>(io.DisplaySize.y * io.DisplayFramebufferScale.y));
    glClearColor(226 / 255.0F, 233 / 255.0F, 239 / 255.0F, 1.0F);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(native_.window());
    last_frame_ = SDL_GetTicks();
  }

  NativeWindow& native_;
  DesktopApp& app_;
  GlWindowPort port_;
  bool closed_ = false;
  bool had_input_ = true;
  bool must_paint_ = true;
  std::uint64_t last_fingerprint_ = 0;
  std::uint64_t painted_uploads_ = 0;
  Uint32 last_frame_ = 0;
  std::deque<Event> early_events_;
  std::vector<RawInput> inputs_;
  // The modifiers after the last key event taken from the queue.
  Uint16 key_modifiers_ = KMOD_NONE;
  std::optional<Point> pointer_;
  std::optional<Point> frame_pointer_;
  std::string_view title_ = window_title;
};

}  // namespace

Status run_window(CommandSender commands, EventReceiver events, std::shared_ptr<std::atomic<bool>> cancel,
                  std::shared_ptr<qx_remote_client_core::session_status::VisibleSessionStatus> status) {
  NativeWindow native;
  if (auto opened = native.open(); !opened) return opened;
  DesktopApp app(std::move(commands), std::move(events), std::move(cancel), std::move(status), Clock::now());
  WindowLoop(native, app).run();
  return {};
}

}  // namespace qx_remote_controller::desktop
