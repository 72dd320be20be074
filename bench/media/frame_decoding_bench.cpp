// Controller side: from the frame message text to RGBA, against the libraries alone (decompression
// or JPEG decoding, ChaCha20-Poly1305 opening with base64url decoding) measured in the same run;
// JSON parsing reported apart.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>
#include <zstd.h>

#include <nlohmann/json.hpp>

#include "bench/support/bench_timing.hpp"
#include "bench/support/library_sealing.hpp"
#include "bench/support/prepared_screen.hpp"
#include "bench/support/sample_images.hpp"
#include "client_core/media/decode_frame_payload.hpp"
#include "client_core/transport/relay_message.hpp"
#include "protocol/strict_json.hpp"

namespace {

using qx_remote_bench::bench_cipher;
using qx_remote_bench::fastest_ms;
using qx_remote_bench::frame_message_text;

// What the controller session does with each received frame text.
struct FrameReceiver {
  const qx_remote_protocol::FrameCipher cipher = bench_cipher();
  std::vector<std::uint8_t> payload, scratch, rgba;

  void receive(const std::string& text) {
    const auto message = qx_remote_protocol::parse_json_strict(text);
    const auto envelope = qx_remote_client_core::transport::require_frame(*message);
    const auto frame = qx_remote_protocol::read_encrypted_frame(*envelope);
    if (!frame || !cipher.decrypt_into(*frame, payload, scratch) ||
        !qx_remote_client_core::media::decode_frame_payload_into(frame->header, payload, rgba))
      std::abort();
  }
};

void BM_ReceiveFrame(benchmark::State& state, bool photo) {
  const std::string text = frame_message_text(photo ? qx_remote_bench::photo_image(1920, 1080)
                                                    : qx_remote_bench::desktop_image(1920, 1080));
  FrameReceiver receiver;
  receiver.receive(text);

  // The raw costs: JSON parsing, opening with base64url decoding (OpenSSL and a plain base64url),
  // then zstd or JPEG decoding.
  const auto frame = qx_remote_protocol::read_encrypted_frame(
                         *qx_remote_client_core::transport::require_frame(nlohmann::json::parse(text)))
                         .value();
  const double parse_ms =
      fastest_ms([&] { benchmark::DoNotOptimize(qx_remote_protocol::parse_json_strict(text)); });
  // The same payload sealed by the libraries alone, opened by them alone.
  qx_remote_bench::LibrarySealing sealing;
  const std::string sealed = sealing.seal(receiver.payload);
  std::vector<std::uint8_t> opened;
  const double open_ms = fastest_ms([&] {
    if (!sealing.open(sealed, opened)) std::abort();
  });
  double decode_ms = 0;
  if (frame.header.pixel_format == "jpeg") {
    tjhandle jpeg = tjInitDecompress();
    decode_ms = fastest_ms([&] {
      tjDecompress2(jpeg, receiver.payload.data(), receiver.payload.size(), receiver.rgba.data(), 1920, 0,
                    1080, TJPF_RGBA, 0);
    });
    tjDestroy(jpeg);
  } else {
    ZSTD_DCtx* zstd = ZSTD_createDCtx();
    decode_ms = fastest_ms([&] {
      ZSTD_decompressDCtx(zstd, receiver.rgba.data(), receiver.rgba.size(), receiver.payload.data(),
                          receiver.payload.size());
    });
    ZSTD_freeDCtx(zstd);
  }
  qx_remote_bench::run_against_baseline(state, open_ms + decode_ms, [&] { receiver.receive(text); });
  state.counters["json_parse_ms"] = parse_ms;
  state.counters["ratio_without_json"] = (state.counters["fastest_ms"] - parse_ms) / (open_ms + decode_ms);
  state.SetLabel(frame.header.pixel_format);
}
BENCHMARK_CAPTURE(BM_ReceiveFrame, desktop_1080p, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReceiveFrame, photo_1080p, true)->Unit(benchmark::kMillisecond);

}  // namespace
