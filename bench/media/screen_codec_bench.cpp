// The AV1 screen codec on 1080p sequences of text, a moving window, a photo pan and an idle desktop:
// time and bytes per frame on the target (one and two encoder threads), the key frame, and decoding
// on the controller, each against libaom, dav1d and libyuv alone with the same settings in the
// same run. Encoder times are wall clock (what the frame rate sees) and CPU of the whole process
// (what the machine pays, all encoder threads counted).
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "agent/frame/av1_screen_encoder.hpp"
#include "bench/media/library_av1.hpp"
#include "bench/support/screen_sequences.hpp"
#include "client_core/media/av1_frame_decoder.hpp"
#include "tests/support/text_screen.hpp"

namespace {

using qx_remote_agent::Av1ScreenEncoder;
using qx_remote_agent::CapturedImage;
using qx_remote_bench::LibraryAv1Decoder;
using qx_remote_bench::LibraryAv1Encoder;
using qx_remote_bench::ScreenSequence;
using qx_remote_bench::sequence_height;
using qx_remote_bench::sequence_width;
using qx_remote_bench::SequenceFrames;

constexpr std::uint32_t frames_per_sequence = 60;

double cpu_ms(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

struct Cost {
  double wall_ms = 0;
  double cpu_ms = 0;             // all threads of the process
  double busiest_thread_ms = 0;  // the calling thread or the others together, whichever worked more
};

// On a machine shared with other work the wall clock also counts the time spent waiting for a
// core; the busiest thread's CPU time is what the wall clock comes to when both cores are free.
template <typename Step>
Cost measure(Step&& step) {
  const auto wall_start = std::chrono::steady_clock::now();
  const double process_start = cpu_ms(CLOCK_PROCESS_CPUTIME_ID),
               thread_start = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
  step();
  const double process = cpu_ms(CLOCK_PROCESS_CPUTIME_ID) - process_start;
  const double thread = cpu_ms(CLOCK_THREAD_CPUTIME_ID) - thread_start;
  return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_start).count(),
          process, std::max(thread, process - thread)};
}

double mean(const std::vector<double>& values) {
  double sum = 0;
  for (const double value : values) sum += value;
  return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0
                        : values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

double kbit_per_s_at_30_fps(double bytes_per_frame) {
  return bytes_per_frame * 8 * 30 / 1000;
}

// Frame by frame, our encoder and the libraries alone on the same picture. The first frame (the
// key frame) is reported apart; times per frame are over the inter frames.
void BM_EncodeSequence(benchmark::State& state, ScreenSequence sequence, unsigned threads) {
  const SequenceFrames frames(sequence);
  CapturedImage image;
  for (auto _ : state) {
    Av1ScreenEncoder encoder({.threads = threads});
    LibraryAv1Encoder library(threads, sequence_width, sequence_height);
    std::vector<double> wall_ms, cpu_ms, busiest_ms, library_cpu_ms;
    Cost key;
    double bytes = 0;
    for (std::uint32_t index = 0; index < frames_per_sequence; ++index) {
      frames.draw(index, image);
      std::size_t encoded_bytes = 0;
      const Cost cost = measure([&] {
        const auto encoded = encoder.encode(image, false);
        if (!encoded) std::abort();
        encoded_bytes = encoded->size();
      });
      const Cost library_cost = measure([&] { library.encode(image, index == 0); });
      bytes += static_cast<double>(encoded_bytes);
      if (index == 0) {
        key = cost;
        continue;
      }
      wall_ms.push_back(cost.wall_ms);
      cpu_ms.push_back(cost.cpu_ms);
      busiest_ms.push_back(cost.busiest_thread_ms);
      library_cpu_ms.push_back(library_cost.cpu_ms);
    }
    double total_wall = key.wall_ms;
    for (const double ms : wall_ms) total_wall += ms;
    state.SetIterationTime(total_wall / 1e3);
    state.counters["key_frame_ms"] = key.wall_ms;
    state.counters["key_frame_cpu_ms"] = key.cpu_ms;
    state.counters["key_frame_busiest_thread_ms"] = key.busiest_thread_ms;
    state.counters["ms_per_frame"] = mean(wall_ms);
    state.counters["p95_ms"] = percentile(wall_ms, 0.95);
    state.counters["cpu_ms_per_frame"] = mean(cpu_ms);
    state.counters["p95_cpu_ms"] = percentile(cpu_ms, 0.95);
    state.counters["p95_busiest_thread_ms"] = percentile(busiest_ms, 0.95);
    state.counters["baseline_cpu_ms"] = mean(library_cpu_ms);
    state.counters["ratio"] = mean(cpu_ms) / mean(library_cpu_ms);
    state.counters["kbit_s_30fps"] = kbit_per_s_at_30_fps(bytes / frames_per_sequence);
  }
  state.SetLabel(std::string(qx_remote_bench::sequence_name(sequence)) + ", " + std::to_string(threads) +
                 " thread" + (threads > 1 ? "s" : ""));
}

// Key frames asked for in the middle of a text session, two different pages in turn.
void BM_KeyFrame(benchmark::State& state, unsigned threads) {
  const CapturedImage pages[] = {qx_remote_test::text_screen(sequence_width, sequence_height, 0),
                                 qx_remote_test::text_screen(sequence_width, sequence_height, 67)};
  Av1ScreenEncoder encoder({.threads = threads});
  LibraryAv1Encoder library(threads, sequence_width, sequence_height);
  if (!encoder.encode(pages[0], true)) std::abort();
  library.encode(pages[0], true);
  std::vector<double> wall_ms, process_ms, busiest_ms, library_cpu_ms;
  std::size_t bytes = 0, turn = 0;
  for (auto _ : state) {
    const CapturedImage& page = pages[++turn % 2];
    const Cost cost = measure([&] {
      const auto encoded = encoder.encode(page, true);
      if (!encoded || !encoder.last_was_key_frame()) std::abort();
      bytes = encoded->size();
    });
    library_cpu_ms.push_back(measure([&] { library.encode(page, true); }).cpu_ms);
    state.SetIterationTime(cost.wall_ms / 1e3);
    wall_ms.push_back(cost.wall_ms);
    process_ms.push_back(cost.cpu_ms);
    busiest_ms.push_back(cost.busiest_thread_ms);
  }
  state.counters["max_ms"] = *std::max_element(wall_ms.begin(), wall_ms.end());
  state.counters["cpu_ms"] = mean(process_ms);
  state.counters["busiest_thread_ms"] = mean(busiest_ms);
  state.counters["max_busiest_thread_ms"] = *std::max_element(busiest_ms.begin(), busiest_ms.end());
  state.counters["baseline_cpu_ms"] = mean(library_cpu_ms);
  state.counters["ratio"] = mean(process_ms) / mean(library_cpu_ms);
  state.counters["kib"] = static_cast<double>(bytes) / 1024;
  state.SetLabel(std::to_string(threads) + " thread" + (threads > 1 ? "s" : ""));
}

// The controller's side of a sequence encoded with two threads: our decoder and dav1d with libyuv
// alone, frame by frame on the same frames, mean CPU per frame.
void BM_DecodeSequence(benchmark::State& state, ScreenSequence sequence) {
  const SequenceFrames frames(sequence);
  std::vector<std::vector<std::uint8_t>> encoded;
  {
    CapturedImage image;
    Av1ScreenEncoder encoder;
    for (std::uint32_t index = 0; index < frames_per_sequence; ++index) {
      frames.draw(index, image);
      const auto bytes = encoder.encode(image, false);
      if (!bytes) std::abort();
      encoded.emplace_back(bytes->begin(), bytes->end());
    }
  }
  qx_remote_protocol::FrameHeader header;
  header.width = sequence_width;
  header.height = sequence_height;
  header.pixel_format = "av1";
  std::vector<std::uint8_t> rgba, library_rgba;
  for (auto _ : state) {
    qx_remote_client_core::media::Av1FrameDecoder decoder;
    LibraryAv1Decoder library;
    std::vector<double> wall_ms, cpu_ms, library_cpu_ms;
    for (const auto& frame : encoded) {
      const Cost cost = measure([&] {
        if (!decoder.decode_into(header, frame, rgba)) std::abort();
      });
      wall_ms.push_back(cost.wall_ms);
      cpu_ms.push_back(cost.cpu_ms);
      library_cpu_ms.push_back(measure([&] { library.decode(frame, library_rgba); }).cpu_ms);
    }
    double total_wall = 0;
    for (const double ms : wall_ms) total_wall += ms;
    state.SetIterationTime(total_wall / 1e3);
    state.counters["ms_per_frame"] = mean(wall_ms);
    state.counters["cpu_ms_per_frame"] = mean(cpu_ms);
    state.counters["p95_cpu_ms"] = percentile(cpu_ms, 0.95);
    state.counters["baseline_cpu_ms"] = mean(library_cpu_ms);
    state.counters["ratio"] = mean(cpu_ms) / mean(library_cpu_ms);
  }
  state.SetLabel(std::string(qx_remote_bench::sequence_name(sequence)));
}

#define QX_ENCODE_SEQUENCE(name, sequence)                            \
  BENCHMARK_CAPTURE(BM_EncodeSequence, name##_1_thread, sequence, 1)  \
      ->Iterations(1)                                                 \
      ->UseManualTime()                                               \
      ->Unit(benchmark::kMillisecond);                                \
  BENCHMARK_CAPTURE(BM_EncodeSequence, name##_2_threads, sequence, 2) \
      ->Iterations(1)                                                 \
      ->UseManualTime()                                               \
      ->Unit(benchmark::kMillisecond);                                \
  BENCHMARK_CAPTURE(BM_DecodeSequence, name, sequence)                \
      ->Iterations(3)                                                 \
      ->UseManualTime()                                               \
      ->Unit(benchmark::kMillisecond)

QX_ENCODE_SEQUENCE(text, ScreenSequence::Text);
QX_ENCODE_SEQUENCE(moving_window, ScreenSequence::MovingWindow);
QX_ENCODE_SEQUENCE(photo_pan, ScreenSequence::PhotoPan);
QX_ENCODE_SEQUENCE(idle, ScreenSequence::Idle);
BENCHMARK_CAPTURE(BM_KeyFrame, text_1_thread, 1)
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeyFrame, text_2_threads, 2)
    ->Iterations(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
