// Target side: from captured RGBA to the finished frame message, against the raw library costs
// of the same work (zstd-1, JPEG, seal with base64url) measured in the same run.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>
#include <zstd.h>

#include <nlohmann/json.hpp>

#include "agent/frame/bound_frame.hpp"
#include "agent/frame/encode_frame.hpp"
#include "agent/frame/frame_producer.hpp"
#include "bench/support/bench_timing.hpp"
#include "bench/support/library_sealing.hpp"
#include "bench/support/prepared_screen.hpp"
#include "bench/support/sample_images.hpp"

namespace {

using qx_remote_agent::CapturedImage;
using qx_remote_bench::bench_cipher;
using qx_remote_bench::fastest_ms;
using qx_remote_bench::PreparedScreen;

enum class Content { Desktop, Photo };

CapturedImage sample(Content content, std::uint32_t width, std::uint32_t height) {
  return content == Content::Desktop ? qx_remote_bench::desktop_image(width, height)
                                     : qx_remote_bench::photo_image(width, height);
}

// The library work one frame needs at best: zstd-1 (capped at the limit when it cannot fit, then
// the JPEG qualities tried until one fits), Lanczos3 when bounding, OpenSSL's ChaCha20-Poly1305 with
// a plain base64url, and the copy standing in for capture.
double library_cost_ms(const CapturedImage& captured, const CapturedImage& bounded, bool resampled) {
  ZSTD_CCtx* zstd = ZSTD_createCCtx();
  // The buffer has room for the worst case, but the call below is given only the transport limit
  // as capacity. A result that would not fit therefore comes back as an error code instead of a
  // size, and that code selects the JPEG branch. The time of the failed attempt stays in the cost.
  std::vector<std::uint8_t> compressed(ZSTD_compressBound(bounded.rgba.size()));
  std::size_t zstd_size = 0;
  double cost = fastest_ms([&] {
    zstd_size = ZSTD_compressCCtx(zstd, compressed.data(), qx_remote_agent::transport_payload_limit,
                                  bounded.rgba.data(), bounded.rgba.size(), 1);
  });
  std::vector<std::uint8_t> payload;
  if (ZSTD_isError(zstd_size)) {
    // Every JPEG quality of the ladder that the frame goes through until one fits.
    tjhandle jpeg = tjInitCompress();
    // Sized once for 1920x1080, the largest bounded picture used here. TJFLAG_NOREALLOC keeps the
    // library from growing the buffer, so a larger benchmark size would need a larger allocation.
    unsigned char* out = tjAlloc(static_cast<int>(tjBufSize(1920, 1080, TJSAMP_420)));
    unsigned long size = 0;
    // No quality is negative, so the first step is never skipped; later, a step that repeats the
    // one before it is not paid for twice.
    int previous = -1;
    for (const std::uint8_t quality : qx_remote_agent::quality_ladder(90)) {
      if (quality == previous) continue;
      previous = quality;
      cost += fastest_ms([&] {
        // The size goes in as the buffer's capacity and comes out as the length of the JPEG, so it
        // is set again before each run.
        size = tjBufSize(1920, 1080, TJSAMP_420);
        tjCompress2(jpeg, bounded.rgba.data(), static_cast<int>(bounded.width), 0,
                    static_cast<int>(bounded.height), TJPF_RGBX, &out, &size, TJSAMP_420, quality,
                    TJFLAG_NOREALLOC);
      });
      // When no quality fits, the loop simply runs out and the payload below is the last attempt,
      // still over the limit.
      if (size <= qx_remote_agent::transport_payload_limit) break;
    }
    payload.assign(out, out + size);
    tjFree(out);
    tjDestroy(jpeg);
  } else {
    payload.assign(compressed.begin(), compressed.begin() + static_cast<std::ptrdiff_t>(zstd_size));
  }
  ZSTD_freeCCtx(zstd);
  qx_remote_bench::LibrarySealing sealing;
  // Sealing is timed on the payload chosen above, so its share of the cost follows the compressed
  // size and not the picture's size.
  cost += fastest_ms([&] { benchmark::DoNotOptimize(sealing.seal(payload)); });
  std::vector<std::uint8_t> copy(captured.rgba.size());
  cost += fastest_ms([&] { copy.assign(captured.rgba.begin(), captured.rgba.end()); });
  if (resampled) {
    qx_remote_agent::Lanczos3Resampler resampler;
    CapturedImage scratch;
    // Includes one more copy of the capture, which the line above already counts once.
    const double copy_ms =
        fastest_ms([&] { scratch.rgba.assign(captured.rgba.begin(), captured.rgba.end()); });
    // Resampling replaces the picture in place, so each run first restores the captured pixels and
    // dimensions; without that, a second run would start from an already reduced picture.
    cost += fastest_ms([&] {
              scratch = {captured.width, captured.height, {}};
              scratch.rgba.assign(captured.rgba.begin(), captured.rgba.end());
              resampler.resample(scratch, bounded.width, bounded.height);
            }) -
            copy_ms;
  }
  return cost;
}

// Times the whole way from a prepared picture to the encrypted message and sets it against the
// library cost of the same picture. The baseline is measured first, on a copy bounded to
// 1920x1920: 2560x1440 shrinks by 0.75 to 1920x1080, so the widths differ and resampling is
// counted, while 1920x1080 already fits and adds none.
void BM_FrameMessage(benchmark::State& state, Content content, std::uint32_t width, std::uint32_t height) {
  const CapturedImage captured = sample(content, width, height);
  CapturedImage bounded = captured;
  qx_remote_agent::Lanczos3Resampler resampler;
  qx_remote_agent::bound_frame(bounded, 1920, 1920, resampler);
  const double baseline = library_cost_ms(captured, bounded, width != bounded.width);

  qx_remote_agent::FrameProducer producer(std::make_unique<PreparedScreen>(captured));
  auto cipher = bench_cipher();
  std::uint16_t selected_monitor = 0;
  std::uint64_t sequence = 1;
  std::size_t text_bytes = 0;
  std::string pixel_format;
  qx_remote_bench::run_against_baseline(state, baseline, [&] {
    auto message = producer.encrypted_frame_message(cipher, sequence++, false, selected_monitor,
                                                    qx_remote_agent::webrtc_capture_profile);
    if (!message) {
      // The return leaves only the lambda; the error itself is recorded in the benchmark state.
      state.SkipWithError(message.error().to_string().c_str());
      return;
    }
    // Read back from the message header, so the label shows which encoding the producer really
    // chose for the last frame.
    pixel_format = (**message)["payload"]["envelope"]["header"]["pixel_format"];
    // Taken by reference, because copying the long text here would add to the measured time. The
    // length counts base64 characters, four for every three sealed bytes: 600 KiB sealed would
    // show as about 800.
    text_bytes = (**message)["payload"]["envelope"]["ciphertext"].get_ref<const std::string&>().size();
  });
  state.counters["ciphertext_base64_kb"] = static_cast<double>(text_bytes) / 1024;
  state.SetLabel(pixel_format);
}

BENCHMARK_CAPTURE(BM_FrameMessage, desktop_1080p, Content::Desktop, 1920, 1080)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FrameMessage, photo_1080p, Content::Photo, 1920, 1080)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FrameMessage, desktop_1440p, Content::Desktop, 2560, 1440)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FrameMessage, photo_1440p, Content::Photo, 2560, 1440)->Unit(benchmark::kMillisecond);

// The figures the frame path is judged against, one by one.
void BM_Zstd1(benchmark::State& state, Content content, bool capped) {
  const CapturedImage image = sample(content, 1920, 1080);
  ZSTD_CCtx* zstd = ZSTD_createCCtx();
  std::vector<std::uint8_t> out(ZSTD_compressBound(image.rgba.size()));
  std::size_t size = 0;
  for (auto _ : state) {
    // With the cap, zstd gives up as soon as its output cannot fit, so the capped run shows what a
    // failed attempt costs before JPEG takes over.
    size = ZSTD_compressCCtx(zstd, out.data(), capped ? qx_remote_agent::transport_payload_limit : out.size(),
                             image.rgba.data(), image.rgba.size(), 1);
  }
  // An error code is not a size, so a run that did not fit is shown as -1.
  state.counters["kb"] = ZSTD_isError(size) ? -1.0 : static_cast<double>(size) / 1024;
  ZSTD_freeCCtx(zstd);
}
BENCHMARK_CAPTURE(BM_Zstd1, desktop_1080p, Content::Desktop, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Zstd1, photo_1080p, Content::Photo, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Zstd1, photo_1080p_capped, Content::Photo, true)->Unit(benchmark::kMillisecond);

// One JPEG pass at a single quality; the compressor and its buffer are made outside the loop, so
// only compression is timed.
void BM_JpegQ90(benchmark::State& state) {
  const CapturedImage image = sample(Content::Photo, 1920, 1080);
  tjhandle jpeg = tjInitCompress();
  unsigned char* out = tjAlloc(static_cast<int>(tjBufSize(1920, 1080, TJSAMP_420)));
  unsigned long size = 0;
  for (auto _ : state) {
    size = tjBufSize(1920, 1080, TJSAMP_420);
    tjCompress2(jpeg, image.rgba.data(), 1920, 0, 1080, TJPF_RGBX, &out, &size, TJSAMP_420, 90,
                TJFLAG_NOREALLOC);
  }
  state.counters["kb"] = static_cast<double>(size) / 1024;
  tjFree(out);
  tjDestroy(jpeg);
}
BENCHMARK(BM_JpegQ90)->Unit(benchmark::kMillisecond);

// Encrypts a payload of exactly the transport limit, the largest one the frame path accepts. Its
// bytes are all equal, which does not matter here because nothing compresses them.
void BM_Seal650KiB(benchmark::State& state) {
  auto cipher = bench_cipher();
  const std::vector<std::uint8_t> payload(qx_remote_agent::transport_payload_limit, 0x5a);
  const qx_remote_protocol::FrameDescription description{"jpeg", 1920, 1080, 0, 1, false};
  for (auto _ : state) benchmark::DoNotOptimize(cipher.encrypt_frame(description, payload));
}
BENCHMARK(BM_Seal650KiB)->Unit(benchmark::kMillisecond);

// Serialising the finished message for the wire (the session loop does this when sending).
void BM_FrameMessageText(benchmark::State& state) {
  qx_remote_agent::FrameProducer producer(
      std::make_unique<PreparedScreen>(sample(Content::Photo, 1920, 1080)));
  auto cipher = bench_cipher();
  std::uint16_t selected_monitor = 0;
  // Built once, outside the loop, so that only the JSON serialisation is timed and none of the
  // encoding or encryption.
  const auto message = producer.encrypted_frame_message(cipher, 1, false, selected_monitor,
                                                        qx_remote_agent::webrtc_capture_profile);
  if (!message) return state.SkipWithError(message.error().to_string().c_str());
  for (auto _ : state) benchmark::DoNotOptimize((*message)->dump());
}
BENCHMARK(BM_FrameMessageText)->Unit(benchmark::kMillisecond);

}  // namespace
