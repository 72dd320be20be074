#include "agent/capture/portal_pixels.hpp"

#include <gtest/gtest.h>

namespace qx_remote_agent {
namespace {

// Two rows of two pixels in each 32-bit order the desktop may share, rows padded to `stride`
// bytes after `offset` bytes of something else; the RGBA they must become.
TEST(SharedFrameToRgbaTest, EveryOrderAndPaddedRowsBecomePackedOpaqueRgba) {
  const std::vector<std::uint8_t> expected = {1, 2, 3, 255, 4,  5,  6,  255,  // row 0
                                              7, 8, 9, 255, 10, 11, 12, 255};
  struct Case {
    PixelOrder order;
    std::uint8_t pixel[4][4];  // the four pixels as the desktop's bytes
  };
  const Case cases[] = {
      {PixelOrder::Bgrx, {{3, 2, 1, 0}, {6, 5, 4, 9}, {9, 8, 7, 0}, {12, 11, 10, 0}}},
      {PixelOrder::Rgbx, {{1, 2, 3, 0}, {4, 5, 6, 9}, {7, 8, 9, 0}, {10, 11, 12, 0}}},
      {PixelOrder::Xrgb, {{0, 1, 2, 3}, {9, 4, 5, 6}, {0, 7, 8, 9}, {0, 10, 11, 12}}},
      {PixelOrder::Xbgr, {{0, 3, 2, 1}, {9, 6, 5, 4}, {0, 9, 8, 7}, {0, 12, 11, 10}}},
  };
  for (const Case& c : cases) {
    for (const std::size_t stride : {std::size_t{8}, std::size_t{20}}) {
      const std::size_t offset = 12;
      std::vector<std::uint8_t> memory(offset + stride + 8, 0xee);
      for (std::size_t row = 0; row < 2; ++row)
        for (std::size_t column = 0; column < 2; ++column)
          std::copy_n(c.pixel[row * 2 + column], 4, memory.begin() + offset + row * stride + column * 4);
      std::vector<std::uint8_t> rgba;
      ASSERT_TRUE(shared_frame_to_rgba({memory.data(), memory.size(), offset, stride, 2, 2, c.order}, rgba));
      EXPECT_EQ(rgba, expected) << "order " << static_cast<int>(c.order) << ", stride " << stride;
    }
  }
}

TEST(SharedFrameToRgbaTest, RowsBeyondTheMemoryOrShorterThanThePixelsAreRefused) {
  const std::vector<std::uint8_t> memory(64);
  struct Case {
    std::size_t offset;
    std::size_t stride;
    std::uint32_t width;
    std::uint32_t height;
  };
  const Case cases[] = {
      {0, 16, 4, 5},   // five rows need 80 bytes
      {56, 16, 4, 1},  // the one row starts too late
      {0, 12, 4, 2},   // a row is 16 bytes of pixels
      {72, 16, 1, 1},  // offset beyond the memory
      {0, 16, 0, 1},   // nothing to show
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> rgba = {42};
    EXPECT_FALSE(shared_frame_to_rgba(
        {memory.data(), memory.size(), c.offset, c.stride, c.width, c.height, PixelOrder::Bgrx}, rgba))
        << c.offset << " " << c.stride << " " << c.width << "x" << c.height;
    EXPECT_EQ(rgba, std::vector<std::uint8_t>{42});
  }
  std::vector<std::uint8_t> rgba;
  EXPECT_TRUE(shared_frame_to_rgba({memory.data(), memory.size(), 0, 16, 4, 4, PixelOrder::Bgrx}, rgba));
}

}  // namespace
}  // namespace qx_remote_agent
