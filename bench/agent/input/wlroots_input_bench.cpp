// What applying the controller's input costs this process on a wlroots desktop (headless sway,
// with a client that receives it): a pointer move, a key pressed and released, and a character
// that needs a new keyboard map each time. CPU time is the calling thread's; the compositor's work
// is not in it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "agent/input/wlroots_input_injector.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tests/support/wayland_desktop.hpp"
#include "tests/support/wayland_input_recorder.hpp"

namespace {

using namespace std::chrono_literals;
using qx_remote_protocol::InputEvent;

const qx_remote_agent::ScreenMonitor left_output{1, true, 0, 0, 1920, 1080};

// One desktop for every benchmark of the run.
struct InputDesktop {
  qx_remote_test::WaylandDesktop desktop{qx_remote_test::WaylandDesktop::Parts::CompositorOnly};
  qx_remote_test::ScopedEnvironment environment;
  std::unique_ptr<qx_remote_test::WaylandInputRecorder> recorder;
  std::unique_ptr<qx_remote_agent::InputInjector> injector;
  std::string failure;

  InputDesktop() {
    if (!desktop.running()) {
      failure = "the Wayland desktop did not start";
      return;
    }
    environment.set_all(desktop.environment());
    recorder = std::make_unique<qx_remote_test::WaylandInputRecorder>(desktop.environment());
    auto opened = qx_remote_agent::open_wlroots_input_injector();
    if (!opened) {
      failure = opened.error().to_string();
      return;
    }
    injector = std::move(*opened);
    if (!recorder->wait_until_ready(10s)) failure = "the recording client did not get the seat's devices";
  }
};

InputDesktop& input_desktop() {
  static InputDesktop shared;
  return shared;
}

void BM_PointerMove(benchmark::State& state) {
  auto& desktop = input_desktop();
  if (!desktop.failure.empty()) return state.SkipWithError(desktop.failure.c_str());
  std::uint16_t x = 0;
  for (auto _ : state) {
    x = static_cast<std::uint16_t>(x + 997);
    if (!desktop.injector->apply(InputEvent{InputEvent::PointerMove{x, 32768}}, left_output))
      return state.SkipWithError("the move failed");
  }
}
BENCHMARK(BM_PointerMove)->Unit(benchmark::kMicrosecond);

void BM_KeyPressAndRelease(benchmark::State& state) {
  auto& desktop = input_desktop();
  if (!desktop.failure.empty()) return state.SkipWithError(desktop.failure.c_str());
  for (auto _ : state) {
    for (const bool pressed : {true, false}) {
      if (!desktop.injector->apply(InputEvent{InputEvent::Key{0x41, pressed}}, left_output))
        return state.SkipWithError("the key failed");
    }
  }
}
BENCHMARK(BM_KeyPressAndRelease)->Unit(benchmark::kMicrosecond);

// More different characters than there are spare keys: each one binds a key anew and sends the map.
void BM_TextCharacterOffTheMap(benchmark::State& state) {
  auto& desktop = input_desktop();
  if (!desktop.failure.empty()) return state.SkipWithError(desktop.failure.c_str());
  char32_t code_point = 0x4E00;
  for (auto _ : state) {
    code_point = code_point == 0x4E00 + 500 ? 0x4E00 : code_point + 1;
    // Three bytes of UTF-8 for these CJK characters.
    const std::string text = {static_cast<char>(0xE0 | (code_point >> 12)),
                              static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)),
                              static_cast<char>(0x80 | (code_point & 0x3F))};
    if (!desktop.injector->apply(InputEvent{InputEvent::Text{text}}, left_output))
      return state.SkipWithError("the text failed");
  }
}
BENCHMARK(BM_TextCharacterOffTheMap)->Unit(benchmark::kMicrosecond);

}  // namespace
