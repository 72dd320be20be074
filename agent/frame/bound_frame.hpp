#pragma once

#include <cstdint>

#include "agent/capture/captured_image.hpp"
#include "agent/frame/lanczos3_resampler.hpp"

namespace qx_remote_agent {

// Scales `image` down, keeping its aspect ratio, until it fits max_width x max_height; an image
// that already fits is left alone. An image whose buffer is shorter than its dimensions keeps
// its dimensions and loses its buffer, so the caller's length check rejects it.
void bound_frame(CapturedImage& image, std::uint32_t max_width, std::uint32_t max_height,
                 Lanczos3Resampler& resampler);

}  // namespace qx_remote_agent
