#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "agent/capture/captured_image.hpp"
#include "agent/frame/lanczos3_resampler.hpp"
#include "agent/frame/payload_encoder.hpp"
#include "protocol/error.hpp"

namespace qx_remote_agent {

// Largest payload a frame may carry, checked before encryption: sealed and in base64url it
// still fits one 1 MiB session message.
inline constexpr std::size_t transport_payload_limit = 665'600;

// The JPEG qualities tried in order: the configured one, three steps down (never below 55), 55.
std::array<std::uint8_t, 5> quality_ladder(std::uint8_t jpeg_quality);

struct EncodedPayload {
  std::span<const std::uint8_t> bytes;  // owned by the encoder
  std::string_view pixel_format;        // "rgba8" or "jpeg"
  bool compressed = false;
};

// Lossless zstd first, then the JPEG ladder, then shrink rounds of about 20 percent until the
// payload fits the transport limit. `image` ends up at the size that was encoded.
qx_remote_protocol::Result<EncodedPayload> encode_within_limit(CapturedImage& image,
                                                               std::uint8_t jpeg_quality,
                                                               PayloadEncoder& encoder,
                                                               Lanczos3Resampler& resampler);

}  // namespace qx_remote_agent
