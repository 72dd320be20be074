/*
 * Converts a shared-memory frame of 4-byte pixels into packed, opaque RGBA. The frame's geometry
 * is checked against its memory before `rgba` is touched or a pixel is read. After that, Bgrx
 * frames go through bgrx_to_rgba, and the other orders through a byte-by-byte loop driven by a
 * small offset table.
 */
#include "agent/capture/portal_pixels.hpp"

#include "agent/capture/bgrx_to_rgba.hpp"

namespace qx_remote_agent {

namespace {

struct ColourBytes {
  std::size_t red;
  std::size_t green;
  std::size_t blue;
};

constexpr ColourBytes colour_bytes(PixelOrder order) {
  switch (order) {
    case PixelOrder::Bgrx:
      return {2, 1, 0};
    case PixelOrder::Rgbx:
      return {0, 1, 2};
    case PixelOrder::Xrgb:
      return {1, 2, 3};
    case PixelOrder::Xbgr:
      return {3, 2, 1};
  }
  return {2, 1, 0};
}

}  // namespace

bool shared_frame_to_rgba(const SharedFrame& frame, std::vector<std::uint8_t>& rgba) {
  const std::size_t row_bytes = std::size_t{frame.width} * 4;
  if (frame.memory == nullptr || frame.width == 0 || frame.height == 0 || frame.stride < row_bytes)
    return false;
  // Overflow-safe form of offset + stride * (height - 1) + row_bytes <= bytes.
  if (frame.offset > frame.bytes || frame.bytes - frame.offset < row_bytes) return false;
  // Width 1000, height 3 and stride 4096 need 2 * 4096 + 4000 = 12192 bytes after the offset, as
  // the last row needs no padding. With 12191 the division gives 1, less than 2, and the frame is
  // rejected.
  if ((frame.bytes - frame.offset - row_bytes) / frame.stride < frame.height - 1) return false;

  rgba.resize(row_bytes * frame.height);
  const std::uint8_t* rows = frame.memory + frame.offset;
  if (frame.order == PixelOrder::Bgrx) {
    // The common case (the order of little-endian XRGB8888), on the vectorised path.
    if (frame.stride == row_bytes) {
      // Rows without padding form one run of pixels, so a single call converts them.
      bgrx_to_rgba(rows, std::size_t{frame.width} * frame.height, rgba.data());
    } else {
      for (std::uint32_t y = 0; y < frame.height; ++y)
        bgrx_to_rgba(rows + y * frame.stride, frame.width, rgba.data() + y * row_bytes);
    }
    return true;
  }
  const ColourBytes at = colour_bytes(frame.order);
  std::uint8_t* out = rgba.data();
  for (std::uint32_t y = 0; y < frame.height; ++y) {
    const std::uint8_t* pixel = rows + y * frame.stride;
    for (std::uint32_t x = 0; x < frame.width; ++x, pixel += 4, out += 4) {
      out[0] = pixel[at.red];
      out[1] = pixel[at.green];
      out[2] = pixel[at.blue];
      out[3] = 0xff;
    }
  }
  return true;
}

}  // namespace qx_remote_agent
