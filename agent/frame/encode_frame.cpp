/*
 * Searches for an encoding of a picture that fits the transport limit, giving up quality before
 * size. Each round checks the buffer length, tries lossless compression and then walks the JPEG
 * ladder; when nothing fits, the picture is shrunk and the round starts again. An encoder error
 * ends the search at once, whereas a payload that is merely too large moves it on.
 */
#include "agent/frame/encode_frame.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "agent/frame/bound_frame.hpp"

namespace qx_remote_agent {

using qx_remote_protocol::fail;
using qx_remote_protocol::Result;

namespace {

constexpr std::uint32_t smallest_width = 480;
constexpr std::uint32_t smallest_height = 270;

// Four fifths of the size, held at the floor but kept below a non-zero current size, so that every
// round really shrinks the picture: 1920 gives 1536, 500 gives 480 rather than 400, and 480 gives
// 479. The product is taken in 64 bits because size * 4 can exceed 32.
std::uint32_t shrunk_bound(std::uint32_t size, std::uint32_t floor_size) {
  const std::uint64_t four_fifths = std::uint64_t{size} * 4 / 5;
  const auto saturated = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(four_fifths, std::numeric_limits<std::uint32_t>::max()));
  return std::min(size - 1, std::max(saturated, floor_size));
}

// One encoding attempt at the image's current size: nothing when no encoding fits.
Result<std::optional<EncodedPayload>> encode_at_current_size(const CapturedImage& image,
                                                             std::span<const std::uint8_t> ladder,
                                                             PayloadEncoder& encoder) {
  const auto compressed = encoder.compress_rgba(image, transport_payload_limit);
  if (!compressed) return std::unexpected(compressed.error());
  // An empty result is taken as "does not fit", not as a failure, and leads on to JPEG.
  if (!compressed->empty()) return EncodedPayload{*compressed, "rgba8", true};

  std::optional<std::uint8_t> previous;
  for (const std::uint8_t quality : ladder) {
    // Low settings repeat the last step: 60 gives 60, 55, 55, 55, 55, of which only two are
    // encoded.
    if (quality == previous) continue;
    previous = quality;
    const auto jpeg = encoder.encode_jpeg(image, quality);
    if (!jpeg) return std::unexpected(jpeg.error());
    if (jpeg->size() <= transport_payload_limit) return EncodedPayload{*jpeg, "jpeg", false};
  }
  return std::nullopt;
}

}  // namespace

// A setting of 90 gives 90, 84, 78, 70, 55.
std::array<std::uint8_t, 5> quality_ladder(std::uint8_t jpeg_quality) {
  const auto step_down = [&](int by) { return static_cast<std::uint8_t>(std::max(jpeg_quality - by, 55)); };
  return {jpeg_quality, step_down(6), step_down(12), step_down(20), 55};
}

Result<EncodedPayload> encode_within_limit(CapturedImage& image, std::uint8_t jpeg_quality,
                                           PayloadEncoder& encoder, Lanczos3Resampler& resampler) {
  const auto ladder = quality_ladder(jpeg_quality);
  for (;;) {
    std::size_t expected_bytes = 0;
    if (__builtin_mul_overflow(std::size_t{image.width}, std::size_t{image.height}, &expected_bytes) ||
        __builtin_mul_overflow(expected_bytes, std::size_t{4}, &expected_bytes))
      return fail("screen frame dimensions overflow");
    if (image.rgba.size() != expected_bytes) return fail("screen capture returned an invalid RGBA frame");

    auto payload = encode_at_current_size(image, ladder, encoder);
    if (!payload) return std::unexpected(payload.error());
    if (*payload) return **payload;

    // Both sides must have reached the floor before giving up: 400 x 1000 still shrinks, to 320 x
    // 800.
    if (image.width <= smallest_width && image.height <= smallest_height)
      return fail("encoded screen frame exceeds the transport safety limit");
    bound_frame(image, shrunk_bound(image.width, smallest_width), shrunk_bound(image.height, smallest_height),
                resampler);
  }
}

}  // namespace qx_remote_agent
