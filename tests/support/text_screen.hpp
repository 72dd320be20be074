#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "agent/capture/captured_image.hpp"

namespace qx_remote_test {

// Text as a terminal shows it, the hardest content for a lossy codec to keep readable: glyphs of
// 5 x 9 pixels in 8 x 16 cells, one of a few bright colours per line, on a dark background. Every
// line of the document is its own mix of glyphs (a few spaces), so a screen starting
// `first_line` lines further down differs in nearly every cell. Only the first `shown_cells`
// cells (row after row) carry glyphs, for text being typed.
qx_remote_agent::CapturedImage text_screen(std::uint32_t width, std::uint32_t height,
                                           std::uint32_t first_line,
                                           std::size_t shown_cells = std::numeric_limits<std::size_t>::max());

// Lines of the same document drawn into a rectangle of `image` (clipped to it), for text in a window.
void draw_text(qx_remote_agent::CapturedImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
               std::uint32_t height, std::uint32_t first_line);

}  // namespace qx_remote_test
