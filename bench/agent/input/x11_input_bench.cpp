// The CPU this process spends per input event applied through XTEST on a private Xvfb: a pointer
// move, a key pressed and released, and a character typed with a keycode lent to it (once lent,
// and with the lending itself). The X server's own work is not counted.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "agent/input/x11_input_injector.hpp"
#include "tests/support/xvfb_display.hpp"

namespace {

using qx_remote_agent::InputInjector;
using qx_remote_agent::ScreenMonitor;
using qx_remote_protocol::InputEvent;

const ScreenMonitor monitor{0, true, 0, 0, 1920, 1080};

// Runs `body` with an injector on a fresh Xvfb; the events it applies are counted per second of CPU.
template <typename Body>
void with_injector(benchmark::State& state, Body body) {
  qx_remote_test::XvfbDisplay display("1920x1080x24");
  if (!display.running()) return state.SkipWithError("Xvfb did not start");
  auto injector = qx_remote_agent::open_x11_input_injector(display.name());
  if (!injector) return state.SkipWithError(injector.error().to_string().c_str());
  std::int64_t events = 0;
  for (auto _ : state) {
    const int applied = body(**injector, state);
    if (applied < 0) return state.SkipWithError("an event was not applied");
    events += applied;
  }
  // Time per event: the inverted rate of events per second of CPU.
  state.counters["per_event"] = benchmark::Counter(static_cast<double>(events),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

int apply(InputInjector& injector, const InputEvent& event) {
  return injector.apply(event, monitor).has_value() ? 1 : -1;
}

void BM_PointerMove(benchmark::State& state) {
  std::uint16_t step = 0;
  with_injector(state, [&](InputInjector& injector, benchmark::State&) {
    step = static_cast<std::uint16_t>(step + 997);
    return apply(injector, {InputEvent::PointerMove{step, static_cast<std::uint16_t>(65535 - step)}});
  });
}
BENCHMARK(BM_PointerMove)->Unit(benchmark::kMicrosecond);

void BM_KeyPressAndRelease(benchmark::State& state) {
  with_injector(state, [](InputInjector& injector, benchmark::State&) {
    return apply(injector, {InputEvent::Key{0x41, true}}) + apply(injector, {InputEvent::Key{0x41, false}});
  });
}
BENCHMARK(BM_KeyPressAndRelease)->Unit(benchmark::kMicrosecond);

// The same character again and again: its keycode was lent by the first one.
void BM_TextCharacterOnLentKeycode(benchmark::State& state) {
  with_injector(state, [](InputInjector& injector, benchmark::State&) {
    return apply(injector, {InputEvent::Text{"€"}});
  });
}
BENCHMARK(BM_TextCharacterOnLentKeycode)->Unit(benchmark::kMicrosecond);

// A new character each time, each lent a spare keycode; every keycode is given back (untimed)
// before they run out, so no loan waits for an earlier key to be handled.
void BM_TextCharacterLendingAKeycode(benchmark::State& state) {
  constexpr char32_t first = U'α';
  constexpr int spare_keycodes = 19;  // in Xvfb's default map
  int lent = 0;
  with_injector(state, [&](InputInjector& injector, benchmark::State& running) {
    if (lent == spare_keycodes) {
      running.PauseTiming();
      injector.release_all();
      lent = 0;
      running.ResumeTiming();
    }
    const char32_t character = first + static_cast<char32_t>(lent++);
    const std::string text = {static_cast<char>(0xC0 | (character >> 6)),
                              static_cast<char>(0x80 | (character & 0x3F))};
    return apply(injector, {InputEvent::Text{text}});
  });
}
BENCHMARK(BM_TextCharacterLendingAKeycode)->Unit(benchmark::kMicrosecond);

}  // namespace
