// Hostile frame headers and payloads: decoding must either fail with nothing in the output or
// produce exactly width * height * 4 bytes within the client's safety limit.
// Input: width (4 bytes, little-endian), height (4), encoding selector (1), compressed flag (1),
// then the payload.
#include <cstdint>
#include <cstring>

#include "client_core/media/decode_frame_payload.hpp"
#include "tests/fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using qx_remote_client_core::media::decode_frame_payload_into;
  using qx_remote_client_core::media::max_decoded_frame_bytes;
  if (size < 10) return 0;
  static const char* const encodings[] = {"rgba8", "jpeg", "png", "RGBA8"};
  qx_remote_protocol::FrameHeader header;
  std::memcpy(&header.width, data, 4);
  std::memcpy(&header.height, data + 4, 4);
  header.pixel_format = encodings[data[8] % 4];
  header.compressed = (data[9] & 1) != 0;
  header.monitor_count = 1;

  static std::vector<std::uint8_t> rgba;  // reused, as the controller does
  const auto decoded = decode_frame_payload_into(header, {data + 10, size - 10}, rgba);
  if (decoded) {
    QX_FUZZ_CHECK(rgba.size() == std::size_t{header.width} * header.height * 4);
    QX_FUZZ_CHECK(!rgba.empty() && rgba.size() <= max_decoded_frame_bytes);
  } else {
    QX_FUZZ_CHECK(rgba.empty());
  }
  return 0;
}
