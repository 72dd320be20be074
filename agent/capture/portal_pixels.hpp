#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qx_remote_agent {

// Where red, green and blue sit in the 4 bytes of a pixel the desktop shares; the fourth byte
// (padding or alpha) is dropped, as a screen is opaque.
enum class PixelOrder { Bgrx, Rgbx, Xrgb, Xbgr };

// A shared-memory frame as it arrived: `bytes` bytes of memory whose rows start `stride` bytes
// apart from `offset` on.
struct SharedFrame {
  const std::uint8_t* memory = nullptr;
  std::size_t bytes = 0;
  std::size_t offset = 0;
  std::size_t stride = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelOrder order = PixelOrder::Bgrx;
};

// Copies the frame as packed RGBA into `rgba` (resized); false, leaving `rgba` alone, when the
// rows would not fit the memory or are shorter than a row of pixels.
bool shared_frame_to_rgba(const SharedFrame& frame, std::vector<std::uint8_t>& rgba);

}  // namespace qx_remote_agent
