// Capturing one 1920x1080 monitor from a private Xvfb, through MIT-SHM and through plain
// GetImage; from a headless Wayland desktop through the screen-cast portal (the capture call, which
// hands out the newest picture, and the conversion each picture delivered by PipeWire costs); and
// the BGRX to RGBA conversion on its own.
#include <benchmark/benchmark.h>

#include <thread>

#include "agent/capture/bgrx_to_rgba.hpp"
#include "agent/capture/capture_portal.hpp"
#include "agent/capture/capture_x11.hpp"
#include "agent/capture/portal_pixels.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tests/support/wayland_desktop.hpp"
#include "tests/support/xvfb_display.hpp"

namespace {

using qx_remote_agent::X11ScreenCapture;

void BM_CaptureMonitor(benchmark::State& state, X11ScreenCapture::Transfer transfer) {
  qx_remote_test::XvfbDisplay display("1920x1080x24");
  if (!display.running()) return state.SkipWithError("Xvfb did not start");
  X11ScreenCapture capture(display.name(), transfer);
  const auto monitors = capture.list_monitors();
  if (!monitors || monitors->empty()) return state.SkipWithError("no monitor");
  qx_remote_agent::CapturedImage image;
  for (auto _ : state) {
    if (!capture.capture(monitors->front(), image)) return state.SkipWithError("capture failed");
    benchmark::DoNotOptimize(image.rgba.data());
  }
  state.SetLabel(capture.uses_shared_memory() ? "MIT-SHM" : "GetImage");
}
BENCHMARK_CAPTURE(BM_CaptureMonitor, shared_memory, X11ScreenCapture::Transfer::SharedMemoryWhenOffered)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CaptureMonitor, get_image, X11ScreenCapture::Transfer::GetImageOnly)
    ->Unit(benchmark::kMillisecond);

void BM_CapturePortalMonitor(benchmark::State& state) {
  qx_remote_test::WaylandDesktop desktop;
  if (!desktop.running()) return state.SkipWithError("the Wayland desktop did not start");
  qx_remote_test::ScopedEnvironment environment;
  environment.set_all(desktop.environment());
  auto capture = qx_remote_agent::PortalScreenCapture::start({});
  if (!capture) return state.SkipWithError(capture.error().to_string().c_str());
  const auto monitors = (*capture)->list_monitors();
  if (!monitors || monitors->empty()) return state.SkipWithError("no monitor");
  // The desktop sends its first picture when the screen changes.
  const std::vector<std::uint32_t> screen(std::size_t{1920} * 1080, 0x336699);
  if (!desktop.show_image("HEADLESS-1", 1920, 1080, screen)) return state.SkipWithError("no picture shown");
  qx_remote_agent::CapturedImage image;
  for (auto _ : state) {
    if (!(*capture)->capture(monitors->front(), image)) return state.SkipWithError("capture failed");
    benchmark::DoNotOptimize(image.rgba.data());
  }
  state.SetLabel("portal, kept picture");
}
BENCHMARK(BM_CapturePortalMonitor)->Unit(benchmark::kMillisecond);

// What each picture PipeWire delivers costs on its thread: rows padded as a desktop may pad them.
void BM_SharedFrameToRgba1080p(benchmark::State& state) {
  const std::size_t stride = 1920 * 4 + 64;
  const std::vector<std::uint8_t> shared(stride * 1080, 0x40);
  std::vector<std::uint8_t> rgba;
  for (auto _ : state) {
    qx_remote_agent::shared_frame_to_rgba(
        {shared.data(), shared.size(), 0, stride, 1920, 1080, qx_remote_agent::PixelOrder::Bgrx}, rgba);
    benchmark::DoNotOptimize(rgba.data());
  }
}
BENCHMARK(BM_SharedFrameToRgba1080p)->Unit(benchmark::kMillisecond);

void BM_BgrxToRgba1080p(benchmark::State& state) {
  const std::vector<std::uint8_t> bgrx(std::size_t{1920} * 1080 * 4, 0x40);
  std::vector<std::uint8_t> rgba(bgrx.size());
  for (auto _ : state) {
    qx_remote_agent::bgrx_to_rgba(bgrx.data(), 1920 * 1080, rgba.data());
    benchmark::DoNotOptimize(rgba.data());
  }
}
BENCHMARK(BM_BgrxToRgba1080p)->Unit(benchmark::kMillisecond);

}  // namespace
