#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "protocol/error.hpp"
#include "protocol/frame_records.hpp"

struct Dav1dContext;

namespace qx_remote_client_core::media {

// AV1 screen frames to RGBA with no frame of delay: each temporal unit gives its picture at once.
class Av1FrameDecoder {
 public:
  Av1FrameDecoder();
  ~Av1FrameDecoder();
  Av1FrameDecoder(const Av1FrameDecoder&) = delete;
  Av1FrameDecoder& operator=(const Av1FrameDecoder&) = delete;

  // Decodes one temporal unit into RGBA (alpha 255) of exactly the authenticated header's width x height.
  // Checks the header's size against max_decoded_frame_bytes (decode_frame_payload.hpp) before touching the
  // payload; a corrupt stream, a picture whose size differs from the header's, or a frame that needs a
  // reference the decoder does not have is an error, and `rgba` is left empty. After an error the decoder
  // accepts only a key frame again (the caller asks the target for one).
  qx_remote_protocol::Status decode_into(const qx_remote_protocol::FrameHeader& header,
                                         std::span<const std::uint8_t> payload,
                                         std::vector<std::uint8_t>& rgba);

 private:
  qx_remote_protocol::Status decode(const qx_remote_protocol::FrameHeader& header,
                                    std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& rgba);
  qx_remote_protocol::Status open(std::uint32_t width, std::uint32_t height);
  void close();

  Dav1dContext* context_ = nullptr;
  // The header dimensions the context was opened for: its picture size limit.
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  bool needs_key_frame_ = true;
};

}  // namespace qx_remote_client_core::media
