/*
 * Checks how a captured picture is shrunk to fit given bounds, and the Lanczos3 resampling beneath
 * that. The tests go from the outside inwards: first the size bound_frame settles on, then the
 * pixels a whole resample yields, then the weight tables and the two kernel passes that do the
 * arithmetic. Input is made in memory, either a flat colour or hard edge whose result is known
 * beforehand, or seeded noise that gives two kernels something to disagree on. Pictures are
 * changed in place, so a test must note what it needs of the old state before the call.
 */
#include "agent/frame/bound_frame.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "agent/frame/lanczos3_kernels.hpp"
#include "agent/frame/lanczos3_resampler.hpp"

namespace qx_remote_agent {
namespace {

CapturedImage solid_image(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> rgba) {
  CapturedImage image{width, height, {}};
  image.rgba.reserve(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i)
    image.rgba.insert(image.rgba.end(), rgba.begin(), rgba.end());
  return image;
}

// The standard fixes the numbers mt19937 yields for a seed, so a mismatch found with this picture
// can be reproduced on another machine. The cast keeps the low 8 bits of each number.
CapturedImage noise_image(std::uint32_t width, std::uint32_t height, unsigned seed) {
  CapturedImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  std::mt19937 random(seed);
  for (auto& byte : image.rgba) byte = static_cast<std::uint8_t>(random());
  return image;
}

struct BoundCase {
  std::uint32_t width, height, max_width, max_height, expected_width, expected_height;
};

// Sizes are cut down to whole pixels, not rounded: 1536x864 within 1228x691 has scales 0.79948 and
// 0.79977, and the smaller one gives 864 * 0.79948 = 690.7, hence 690.
TEST(BoundFrame, ScalesDownKeepingTheAspectRatioOnlyWhenTooLarge) {
  const BoundCase cases[] = {
      {1920, 1080, 1920, 1920, 1920, 1080},  // fits: untouched
      {2560, 1440, 1920, 1920, 1920, 1080},  // scale 0.75
      {3840, 1080, 1920, 1920, 1920, 540},   // the width decides
      {1080, 3840, 1920, 1920, 540, 1920},   // the height decides
      {1920, 1080, 1536, 864, 1536, 864},    // first shrink round
      {1536, 864, 1228, 691, 1228, 690},     // the smaller of the two scales wins
      {500, 2, 100, 100, 100, 1},            // a dimension never drops below one pixel
  };
  Lanczos3Resampler resampler;
  for (const BoundCase& c : cases) {
    CapturedImage image = solid_image(c.width, c.height, {10, 20, 30, 255});
    // The same address after the call shows that a picture which already fits was neither copied
    // nor resampled.
    const std::uint8_t* before = image.rgba.data();
    bound_frame(image, c.max_width, c.max_height, resampler);
    EXPECT_EQ(image.width, c.expected_width) << c.width << "x" << c.height;
    EXPECT_EQ(image.height, c.expected_height) << c.width << "x" << c.height;
    EXPECT_EQ(image.rgba.size(), std::size_t{c.expected_width} * c.expected_height * 4);
    if (c.width == c.expected_width && c.height == c.expected_height) {
      EXPECT_EQ(image.rgba.data(), before);
    }
  }
}

// One missing byte is enough. The old size stays beside an empty buffer, a mismatch that
// encode_within_limit reports as an invalid frame.
TEST(BoundFrame, BufferShorterThanTheDimensionsIsDroppedWithTheOldSize) {
  Lanczos3Resampler resampler;
  CapturedImage image = solid_image(2560, 1440, {1, 2, 3, 4});
  image.rgba.pop_back();
  bound_frame(image, 1920, 1920, resampler);
  EXPECT_EQ(image.width, 2560u);
  EXPECT_EQ(image.height, 1440u);
  EXPECT_TRUE(image.rgba.empty());
}

TEST(Lanczos3Resampler, FlatColourStaysExactlyFlat) {
  Lanczos3Resampler resampler;
  for (const auto& [width, height] : {std::pair{1920u, 1080u}, std::pair{499u, 280u}, std::pair{3u, 2u}}) {
    CapturedImage image = solid_image(2560, 1440, {200, 7, 99, 255});
    resampler.resample(image, width, height);
    ASSERT_EQ(image.rgba.size(), std::size_t{width} * height * 4);
    EXPECT_EQ(image.rgba, solid_image(width, height, {200, 7, 99, 255}).rgba) << width << "x" << height;
  }
}

TEST(Lanczos3Resampler, SharpEdgeRingsLikeLanczosAndSettles) {
  // Left half black, right half white, halved in width: the kernel's negative lobes undershoot
  // and overshoot beside the edge, far from it the colours are exact.
  CapturedImage image{64, 1, {}};
  // The edge lies between columns 31 and 32, so after halving it falls between target 15, centred
  // on columns 30 and 31, and target 16, centred on 32 and 33.
  for (std::uint32_t x = 0; x < 64; ++x) {
    const std::uint8_t value = x < 32 ? 0 : 255;
    image.rgba.insert(image.rgba.end(), {value, value, value, 255});
  }
  Lanczos3Resampler resampler;
  resampler.resample(image, 32, 1);
  const auto red = [&](int x) { return image.rgba[x * 4]; };
  EXPECT_EQ(red(0), 0);
  EXPECT_EQ(red(31), 255);
  EXPECT_LT(red(15), 128);
  EXPECT_GT(red(16), 128);
  EXPECT_EQ(red(14), 0);    // undershoot clamps at black
  EXPECT_EQ(red(17), 255);  // overshoot clamps at white
  for (int x = 0; x < 32; ++x) EXPECT_EQ(image.rgba[x * 4 + 3], 255);
}

TEST(Lanczos3Kernels, WeightsAreNormalisedAndInsideTheSource) {
  for (const auto& [source, target] : {std::pair{2560u, 1920u}, std::pair{1440u, 1080u},
                                       std::pair{3840u, 1920u}, std::pair{7u, 2u}, std::pair{2u, 1u}}) {
    const ResampleTaps taps = lanczos3_taps(source, target);
    ASSERT_EQ(taps.first.size(), target);
    for (std::uint32_t i = 0; i < target; ++i) {
      int sum = 0;
      for (std::uint32_t k = 0; k < taps.taps; ++k) sum += taps.weights[i * taps.taps + k];
      // The integer weights of one target pixel must add up to exactly one in fixed point,
      // otherwise a flat colour could drift in brightness.
      EXPECT_EQ(sum, 1 << lanczos3_weight_bits);
      // From 7 to 2 pixels the filter would reach 3 * 3.5 = 10.5 source pixels to each side, more
      // than exist, so the window has to be cut to the source.
      EXPECT_LE(taps.first[i] + taps.taps, source);
    }
  }
}

TEST(Lanczos3Kernels, Avx2KernelsMatchThePortableOnesExactly) {
  if (!cpu_has_avx2()) GTEST_SKIP() << "processor without AVX2";
  // Odd sizes exercise the overlapping last block of the row kernel.
  const CapturedImage source = noise_image(203, 97, 7);
  for (const auto& [width, height] : {std::pair{151u, 72u}, std::pair{101u, 48u}, std::pair{162u, 77u}}) {
    const ResampleTaps vertical = lanczos3_taps(source.height, height);
    const ResampleTaps horizontal = lanczos3_taps(source.width, width);
    ASSERT_TRUE(vertical.fits_vector_kernels() && horizontal.fits_vector_kernels());
    // 203 * 4 = 812 bytes leave a rest of 12 after whole 32-byte AVX2 registers.
    const std::size_t row_bytes = std::size_t{source.width} * 4;
    std::vector<std::uint8_t> rows_portable(row_bytes * height), rows_avx2(row_bytes * height);
    resample_rows_portable(source.rgba.data(), row_bytes, vertical, rows_portable.data());
    resample_rows_avx2(source.rgba.data(), row_bytes, vertical, rows_avx2.data());
    EXPECT_EQ(rows_portable, rows_avx2);
    std::vector<std::uint8_t> pixels_portable(std::size_t{width} * height * 4),
        pixels_avx2(pixels_portable.size());
    // Both horizontal kernels read the portable rows, so a fault in the vertical pass cannot show
    // up here as well.
    resample_pixels_portable(rows_portable.data(), height, horizontal, pixels_portable.data());
    resample_pixels_avx2(rows_portable.data(), height, horizontal, pixels_avx2.data());
    EXPECT_EQ(pixels_portable, pixels_avx2);
  }
}

}  // namespace
}  // namespace qx_remote_agent
