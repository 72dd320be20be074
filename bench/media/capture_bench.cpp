// Capturing one 1920x1080 monitor from a private Xvfb, through MIT-SHM and through plain
// GetImage, and the BGRX to RGBA conversion on its own.
#include <benchmark/benchmark.h>

#include "agent/bgrx_to_rgba.hpp"
#include "agent/capture_x11.hpp"
#include "tests/support/xvfb_display.hpp"

namespace {

using qx_remote_agent::X11ScreenCapture;

// Display, connection and monitor list are set up before the loop, so only the captures are timed.
void BM_CaptureMonitor(benchmark::State& state, X11ScreenCapture::Transfer transfer) {
  qx_remote_test::XvfbDisplay display("1920x1080x24");
  if (!display.running()) return state.SkipWithError("Xvfb did not start");
  X11ScreenCapture capture(display.name(), transfer);
  const auto monitors = capture.list_monitors();
  if (!monitors || monitors->empty()) return state.SkipWithError("no monitor");
  // Kept across iterations, so a capture can reuse the pixel buffer of the one before.
  qx_remote_agent::CapturedImage image;
  for (auto _ : state) {
    if (!capture.capture(monitors->front(), image)) return state.SkipWithError("capture failed");
    benchmark::DoNotOptimize(image.rgba.data());
  }
  // Shared memory is used only when offered, so the label names the path really taken, not the one
  // requested.
  state.SetLabel(capture.uses_shared_memory() ? "MIT-SHM" : "GetImage");
}
BENCHMARK_CAPTURE(BM_CaptureMonitor, shared_memory, X11ScreenCapture::Transfer::SharedMemoryWhenOffered)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CaptureMonitor, get_image, X11ScreenCapture::Transfer::GetImageOnly)
    ->Unit(benchmark::kMillisecond);

// The buffers hold 1920 * 1080 * 4 = 8,294,400 bytes, but the conversion is given the number of
// pixels, 2,073,600. The output is allocated up front to keep that cost out of the loop.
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
