// Hostile AV1 frames under a hostile header, into one decoder kept from input to input as the
// controller keeps it: decoding must either fail with nothing in the output or produce exactly
// width * height * 4 opaque bytes within the client's safety limit.
// Input: width (2 bytes, little-endian), height (2), a flag byte (bit 0: start a new decoder),
// then the payload.
#include <cstdint>
#include <memory>

#include "client_core/media/av1_frame_decoder.hpp"
#include "client_core/media/decode_frame_payload.hpp"
#include "tests/fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using qx_remote_client_core::media::Av1FrameDecoder;
  using qx_remote_client_core::media::max_decoded_frame_bytes;
  if (size < 5) return 0;
  static auto decoder = std::make_unique<Av1FrameDecoder>();
  if ((data[4] & 1) != 0) decoder = std::make_unique<Av1FrameDecoder>();
  qx_remote_protocol::FrameHeader header;
  header.width = data[0] | (data[1] << 8);
  header.height = data[2] | (data[3] << 8);
  header.pixel_format = "av1";
  header.monitor_count = 1;

  static std::vector<std::uint8_t> rgba;  // reused, as the controller does
  const auto decoded = decoder->decode_into(header, {data + 5, size - 5}, rgba);
  if (decoded) {
    QX_FUZZ_CHECK(rgba.size() == std::size_t{header.width} * header.height * 4);
    QX_FUZZ_CHECK(!rgba.empty() && rgba.size() <= max_decoded_frame_bytes);
    for (std::size_t alpha = 3; alpha < rgba.size(); alpha += 4) QX_FUZZ_CHECK(rgba[alpha] == 255);
  } else {
    QX_FUZZ_CHECK(rgba.empty());
  }
  return 0;
}
