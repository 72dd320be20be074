#pragma once

#include <cstdint>

#include "agent/capture/captured_image.hpp"

namespace qx_remote_bench {

// Desktop-like content: flat window areas, title bars and lines of small glyph-like marks.
qx_remote_agent::CapturedImage desktop_image(std::uint32_t width, std::uint32_t height);
// Photo-like content: smooth gradients with sensor-like noise on top.
qx_remote_agent::CapturedImage photo_image(std::uint32_t width, std::uint32_t height);

}  // namespace qx_remote_bench
