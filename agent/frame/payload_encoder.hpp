#pragma once

#include <cstdint>
#include <span>

#include "agent/capture/captured_image.hpp"
#include "protocol/error.hpp"

namespace qx_remote_agent {

// The two payload encodings a target produces. The returned bytes live in the encoder and stay
// valid until its next call.
class PayloadEncoder {
 public:
  virtual ~PayloadEncoder() = default;
  // The RGBA buffer as one zstd frame at level 1, or an empty span when the result would be
  // longer than `capacity` (the compressor then stops early instead of finishing a useless frame).
  virtual qx_remote_protocol::Result<std::span<const std::uint8_t>> compress_rgba(const CapturedImage& image,
                                                                                  std::size_t capacity) = 0;
  // A baseline JPEG of the image's red, green and blue channels.
  virtual qx_remote_protocol::Result<std::span<const std::uint8_t>> encode_jpeg(const CapturedImage& image,
                                                                                std::uint8_t quality) = 0;
};

}  // namespace qx_remote_agent
