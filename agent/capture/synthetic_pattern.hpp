#pragma once

#include "agent/capture/captured_image.hpp"

namespace qx_remote_agent {

// The built-in test pattern shown with --synthetic-capture: 320 x 180, red = x mod 256,
// green = y, blue = 128, opaque.
void draw_synthetic_pattern(CapturedImage& image);

}  // namespace qx_remote_agent
