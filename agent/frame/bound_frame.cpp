/*
 * Shrinks an oversized picture with one scale factor, taken from the tighter of the two bounds,
 * and hands it to the resampler only once its buffer is known to cover its dimensions.
 */
#include "agent/frame/bound_frame.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qx_remote_agent {
namespace {

std::uint32_t scaled_dimension(std::uint32_t size, double scale) {
  // Rounding down stays within the bound, and the lower clamp keeps a thin picture alive: a height
  // of 1 at scale 0.192 stays 1 instead of becoming 0.
  const double scaled = std::floor(size * scale);
  return static_cast<std::uint32_t>(
      std::clamp(scaled, 1.0, double{std::numeric_limits<std::uint32_t>::max()}));
}

}  // namespace

void bound_frame(CapturedImage& image, std::uint32_t max_width, std::uint32_t max_height,
                 Lanczos3Resampler& resampler) {
  if (image.width <= max_width && image.height <= max_height) return;
  // For 3840 x 2160 within 1920 x 1920 this is min(0.5, 0.89) = 0.5, giving 1920 x 1080.
  const double scale =
      std::min(static_cast<double>(max_width) / image.width, static_cast<double>(max_height) / image.height);
  const std::uint32_t width = scaled_dimension(image.width, scale);
  const std::uint32_t height = scaled_dimension(image.height, scale);

  std::size_t bytes = 0;
  if (__builtin_mul_overflow(std::size_t{image.width}, std::size_t{image.height}, &bytes) ||
      __builtin_mul_overflow(bytes, std::size_t{4}, &bytes) || bytes > image.rgba.size()) {
    image.rgba.clear();
    return;
  }
  resampler.resample(image, width, height);
}

}  // namespace qx_remote_agent
