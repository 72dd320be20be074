// What sending only changed pictures saves: four screen sequences generated the same way on every
// run (typed and scrolled text, a moving window, a panned photo, an idle screen), sampled at the
// data channel's frame pace, each picture encoded as the session encodes it. Counters: bytes per
// second with every picture sent and with the change check (unchanged pictures skipped, one every
// 2 s), frames per second of each, and the saving.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>

#include "agent/frame/bound_frame.hpp"
#include "agent/frame/capture_profile.hpp"
#include "agent/frame/encode_frame.hpp"
#include "agent/frame/frame_change_gate.hpp"
#include "agent/frame/zstd_jpeg_encoder.hpp"
#include "bench/support/sample_images.hpp"

namespace {

using qx_remote_agent::CapturedImage;
using Clock = qx_remote_agent::FrameChangeGate::Clock;
using namespace std::chrono_literals;

constexpr std::uint32_t width = 1920;
constexpr std::uint32_t height = 1080;
constexpr auto duration = 20s;

void fill(CapturedImage& image, std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h,
          std::uint8_t grey) {
  for (std::uint32_t y = y0; y < std::min(y0 + h, image.height); ++y)
    for (std::uint32_t x = x0; x < std::min(x0 + w, image.width); ++x)
      std::memset(&image.rgba[(std::size_t{y} * image.width + x) * 4], grey, 3);
}

// A terminal: a character typed every 150 ms in bursts of 30 with a 3 s pause after each (reading),
// a new line every 60 characters, the text scrolling up one line when the page is full.
void text_editing(CapturedImage& screen, Clock::duration at) {
  static const CapturedImage background = qx_remote_bench::desktop_image(width, height);
  screen = background;
  constexpr std::uint32_t glyph_w = 9, glyph_h = 18, columns = 60, rows = 40, left = 300, top = 150;
  fill(screen, left, top, columns * glyph_w, rows * glyph_h, 0x20);
  const auto burst = 30 * 150ms + 3s;
  const auto bursts = at / burst;
  const auto in_burst = std::min<long>((at % burst) / 150ms, 30);
  const long typed = bursts * 30 + in_burst;
  const long first_line = std::max<long>(0, typed / columns - (rows - 1));
  for (long i = first_line * columns; i < typed; ++i) {
    const auto row = static_cast<std::uint32_t>(i / columns - first_line);
    const auto column = static_cast<std::uint32_t>(i % columns);
    // A glyph-like mark whose shade depends on the character, so lines differ.
    fill(screen, left + column * glyph_w + 1, top + row * glyph_h + 4, glyph_w - 3, glyph_h - 8,
         static_cast<std::uint8_t>(0x90 + (i * 37) % 0x60));
  }
}

// A 640 x 480 window dragged across the screen for 2 s, left still for 2 s, and so on.
void moving_window(CapturedImage& screen, Clock::duration at) {
  static const CapturedImage background = qx_remote_bench::desktop_image(width, height);
  static const CapturedImage window = qx_remote_bench::photo_image(640, 480);
  screen = background;
  const auto cycle = at % 4s;
  const auto moved = std::chrono::duration_cast<std::chrono::milliseconds>(
      at / 4s * 2s + std::min<Clock::duration>(cycle, 2s));
  const auto x = static_cast<std::uint32_t>(moved.count() * 300 / 1000 % (width - 640));
  const auto y = static_cast<std::uint32_t>(100 + moved.count() * 100 / 1000 % (height - 580));
  for (std::uint32_t row = 0; row < 480; ++row)
    std::memcpy(&screen.rgba[(std::size_t{y + row} * width + x) * 4],
                &window.rgba[std::size_t{row} * 640 * 4], 640 * 4);
}

// A photo larger than the screen, panned 200 pixels a second.
void photo_pan(CapturedImage& screen, Clock::duration at) {
  static const CapturedImage photo = qx_remote_bench::photo_image(width * 2, height);
  const auto offset = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(at).count() * 200 / 1000 % width);
  screen.width = width;
  screen.height = height;
  screen.rgba.resize(std::size_t{width} * height * 4);
  for (std::uint32_t row = 0; row < height; ++row)
    std::memcpy(&screen.rgba[std::size_t{row} * width * 4],
                &photo.rgba[(std::size_t{row} * width * 2 + offset) * 4], std::size_t{width} * 4);
}

// Nothing moves.
void idle(CapturedImage& screen, Clock::duration) {
  static const CapturedImage background = qx_remote_bench::desktop_image(width, height);
  screen = background;
}

void BM_UnchangedScreens(benchmark::State& state,
                         std::function<void(CapturedImage&, Clock::duration)> sequence) {
  const auto& profile = qx_remote_agent::webrtc_capture_profile;
  qx_remote_agent::ZstdJpegEncoder encoder;
  qx_remote_agent::Lanczos3Resampler resampler;
  CapturedImage screen;
  CapturedImage bounded;
  double every_bytes = 0, checked_bytes = 0, every_frames = 0, checked_frames = 0;
  for (auto _ : state) {
    qx_remote_agent::FrameChangeGate gate(2s);
    every_bytes = checked_bytes = every_frames = checked_frames = 0;
    for (Clock::duration at{}; at < duration; at += profile.frame_interval) {
      sequence(screen, at);
      const bool sent = gate.admit(screen, 0, Clock::time_point{} + at);
      bounded = screen;
      qx_remote_agent::bound_frame(bounded, profile.max_width, profile.max_height, resampler);
      const auto payload =
          qx_remote_agent::encode_within_limit(bounded, profile.jpeg_quality, encoder, resampler);
      if (!payload) return state.SkipWithError(payload.error().to_string().c_str());
      every_bytes += static_cast<double>(payload->bytes.size());
      ++every_frames;
      if (sent) {
        checked_bytes += static_cast<double>(payload->bytes.size());
        ++checked_frames;
      }
    }
  }
  const double seconds = std::chrono::duration<double>(duration).count();
  state.counters["every_picture_kB_per_s"] = every_bytes / seconds / 1000;
  state.counters["changed_only_kB_per_s"] = checked_bytes / seconds / 1000;
  state.counters["every_picture_fps"] = every_frames / seconds;
  state.counters["changed_only_fps"] = checked_frames / seconds;
  state.counters["bytes_saved_percent"] = every_bytes == 0 ? 0 : 100 * (1 - checked_bytes / every_bytes);
}

BENCHMARK_CAPTURE(BM_UnchangedScreens, text_editing, text_editing)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_UnchangedScreens, moving_window, moving_window)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_UnchangedScreens, photo_pan, photo_pan)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_UnchangedScreens, idle, idle)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
