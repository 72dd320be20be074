// Controller worker, per received frame: from the frame message text to the `RemoteFrame` event the
// window gets (with its freshly owned pixels), against the raw library cost of the same frame
// measured in the same run: JSON parsing, opening (with base64url decoding) and zstd or JPEG decoding.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>
#include <zstd.h>

#include "bench/support/bench_timing.hpp"
#include "bench/support/prepared_screen.hpp"
#include "bench/support/sample_images.hpp"
#include "client_core/transport/relay_message.hpp"
#include "controller/desktop/worker/frame_receiver.hpp"
#include "protocol/frame_records.hpp"
#include "protocol/strict_json.hpp"

namespace {

using qx_remote_bench::bench_cipher;
using qx_remote_bench::fastest_ms;
using qx_remote_bench::frame_message_text;
namespace desktop = qx_remote_controller::desktop;

void BM_FrameToEvent(benchmark::State& state, bool photo) {
  const std::string text = frame_message_text(photo ? qx_remote_bench::photo_image(1920, 1080)
                                                    : qx_remote_bench::desktop_image(1920, 1080));
  const auto cipher = bench_cipher();
  desktop::FrameReceiver receiver;
  // The window keeps a frame until the next one replaces it; so does this sink.
  std::optional<desktop::event::RemoteFrame> shown;
  const auto receive = [&] {
    const auto message = qx_remote_protocol::parse_json_strict(text);
    auto frame = receiver.receive(*message, cipher);
    if (!frame || !*frame) std::abort();
    shown = std::move(**frame);
  };

  // The raw costs, each on buffers that are already allocated and touched.
  const auto frame =
      qx_remote_protocol::read_encrypted_frame(
          *qx_remote_client_core::transport::require_frame(*qx_remote_protocol::parse_json_strict(text)))
          .value();
  std::vector<std::uint8_t> payload, scratch, rgba(std::size_t{1920} * 1080 * 4);
  const double parse_ms =
      fastest_ms([&] { benchmark::DoNotOptimize(qx_remote_protocol::parse_json_strict(text)); });
  const double open_ms = fastest_ms([&] { (void)cipher.decrypt_into(frame, payload, scratch); });
  double decode_ms = 0;
  if (frame.header.pixel_format == "jpeg") {
    tjhandle jpeg = tjInitDecompress();
    decode_ms = fastest_ms([&] {
      tjDecompress2(jpeg, payload.data(), payload.size(), rgba.data(), 1920, 0, 1080, TJPF_RGBA, 0);
    });
    tjDestroy(jpeg);
  } else {
    ZSTD_DCtx* zstd = ZSTD_createDCtx();
    decode_ms = fastest_ms(
        [&] { ZSTD_decompressDCtx(zstd, rgba.data(), rgba.size(), payload.data(), payload.size()); });
    ZSTD_freeDCtx(zstd);
  }
  qx_remote_bench::run_against_baseline(state, parse_ms + open_ms + decode_ms, receive);
  state.SetLabel(frame.header.pixel_format);
}
BENCHMARK_CAPTURE(BM_FrameToEvent, desktop_1080p, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FrameToEvent, photo_1080p, true)->Unit(benchmark::kMillisecond);

}  // namespace
