// A 1080p RemoteFrame from event to texture: the window's event handling with its in-place
// upload (glTexSubImage2D), next to the bare upload through OpenGL alone. Runs on a private
// Xvfb with Mesa's software renderer, as the tests do; on a GPU the upload is a DMA instead.
#include <GL/gl.h>
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <memory>

#include "controller/desktop/state/desktop_app.hpp"
#include "controller/desktop/window/gl_window_port.hpp"
#include "tests/support/xvfb_display.hpp"

namespace {

using namespace qx_remote_controller::desktop;

constexpr std::uint32_t width = 1920;
constexpr std::uint32_t height = 1080;

// A hidden window with an OpenGL 3.3 context on its own Xvfb.
class GlContext {
 public:
  GlContext() : display_("1920x1080x24") {
    if (!display_.running()) return;
    setenv("DISPLAY", display_.name().c_str(), 1);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    window_ = SDL_CreateWindow("bench", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (window_) context_ = SDL_GL_CreateContext(window_);
  }
  ~GlContext() {
    if (context_) SDL_GL_DeleteContext(context_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
  }
  bool ready() const { return context_ != nullptr; }
  SDL_Window* window() const { return window_; }

 private:
  qx_remote_test::XvfbDisplay display_;
  SDL_Window* window_ = nullptr;
  SDL_GLContext context_ = nullptr;
};

GlContext& context() {
  static GlContext instance;
  return instance;
}

std::vector<std::uint8_t> test_picture() {
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 7 + i / 4099);
  return rgba;
}

void BM_RemoteFrameToTexture(benchmark::State& state) {
  if (!context().ready()) return state.SkipWithError("no OpenGL 3.3 context on Xvfb");
  auto [commands, unused_commands] = make_unbounded_channel<Command>();
  auto [unused_events, events] = make_unbounded_channel<Event>();
  DesktopApp app(commands, std::move(events), std::make_shared<std::atomic<bool>>(false),
                 std::make_shared<qx_remote_client_core::session_status::VisibleSessionStatus>(),
                 Clock::now());
  GlWindowPort port(context().window());
  const std::vector<std::uint8_t> picture = test_picture();
  // The first frame of the session creates the texture; the measured ones replace its content.
  apply_event(app, event::RemoteFrame{width, height, picture, 0, 1}, Clock::now(), port);
  for (auto _ : state) {
    state.PauseTiming();
    event::RemoteFrame frame{width, height, picture, 0, 1};
    state.ResumeTiming();
    apply_event(app, std::move(frame), Clock::now(), port);
    glFinish();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * picture.size());
  close_live_view(app, port);
}
BENCHMARK(BM_RemoteFrameToTexture)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline: the same upload with OpenGL alone.
void BM_BareTextureUpload(benchmark::State& state) {
  if (!context().ready()) return state.SkipWithError("no OpenGL 3.3 context on Xvfb");
  const std::vector<std::uint8_t> picture = test_picture();
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, picture.data());
  for (auto _ : state) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, picture.data());
    glFinish();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * picture.size());
  glDeleteTextures(1, &texture);
}
BENCHMARK(BM_BareTextureUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
