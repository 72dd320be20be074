/*
 * Checks how a picture becomes a payload no larger than the transport limit: lossless compression
 * is tried first, then JPEG at falling qualities, then the same again on a smaller picture until a
 * payload fits or the smallest size has failed. Most tests drive encode_within_limit with a
 * scripted encoder, which makes the payload sizes exact and leaves a record of the attempts to
 * compare. One test runs the real encoders to show that the choice holds for actual content. The
 * picture is shrunk in place, so its size after the call tells whether shrinking was needed.
 */
#include "agent/frame/encode_frame.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "agent/capture/synthetic_pattern.hpp"
#include "agent/frame/zstd_jpeg_encoder.hpp"

namespace qx_remote_agent {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Stands in for zstd and TurboJPEG: answers with payloads of chosen sizes and records what was asked.
class ScriptedEncoder final : public PayloadEncoder {
 public:
  std::size_t zstd_size = 0;
  std::size_t jpeg_size = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes_compressed;
  std::vector<int> qualities;

  qx_remote_protocol::Result<std::span<const std::uint8_t>> compress_rgba(const CapturedImage& image,
                                                                          std::size_t capacity) override {
    // Noted before the capacity check, so that attempts which do not fit are counted too.
    sizes_compressed.emplace_back(image.width, image.height);
    // An empty span means that the result does not fit. It is not an error, and the caller goes on
    // to JPEG.
    if (zstd_size > capacity) return std::span<const std::uint8_t>();
    bytes_.assign(zstd_size, 1);
    return std::span<const std::uint8_t>(bytes_);
  }
  qx_remote_protocol::Result<std::span<const std::uint8_t>> encode_jpeg(const CapturedImage&,
                                                                        std::uint8_t quality) override {
    qualities.push_back(quality);
    bytes_.assign(jpeg_size, 2);
    return std::span<const std::uint8_t>(bytes_);
  }

 private:
  // Backs the spans handed out above, so a span holds only until the next call on this encoder.
  std::vector<std::uint8_t> bytes_;
};

CapturedImage blank(std::uint32_t width, std::uint32_t height) {
  return {width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0)};
}

// From 90 the first steps take off 6, 12 and 20. Lower rungs are raised to 55, as with 60 - 6 =
// 54, but the first rung is the requested quality as it stands, even when that is 1.
TEST(QualityLadder, StepsDownAndNeverBelow55) {
  EXPECT_THAT(quality_ladder(90), ElementsAre(90, 84, 78, 70, 55));
  EXPECT_THAT(quality_ladder(88), ElementsAre(88, 82, 76, 68, 55));
  EXPECT_THAT(quality_ladder(60), ElementsAre(60, 55, 55, 55, 55));
  EXPECT_THAT(quality_ladder(1), ElementsAre(1, 55, 55, 55, 55));
}

TEST(EncodeWithinLimit, PayloadAtTheLimitIsTakenOneByteMoreIsNot) {
  Lanczos3Resampler resampler;
  for (const auto& [size, fits] :
       {std::pair{transport_payload_limit, true}, std::pair{transport_payload_limit + 1, false}}) {
    ScriptedEncoder zstd_only;
    zstd_only.zstd_size = size;
    zstd_only.jpeg_size = 10;
    CapturedImage image = blank(640, 360);
    const auto payload = encode_within_limit(image, 90, zstd_only, resampler);
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(payload->pixel_format, fits ? "rgba8" : "jpeg");
    EXPECT_EQ(payload->compressed, fits);

    ScriptedEncoder jpeg_only;
    jpeg_only.zstd_size = transport_payload_limit + 1;
    jpeg_only.jpeg_size = size;
    // Nothing smaller is tried from 480x270, so a JPEG one byte too large ends in an error here
    // and not in another round.
    image = blank(480, 270);
    const auto jpeg = encode_within_limit(image, 90, jpeg_only, resampler);
    EXPECT_EQ(jpeg.has_value(), fits);
    if (fits) {
      EXPECT_EQ(jpeg->bytes.size(), size);
    }
  }
}

TEST(EncodeWithinLimit, ShrinksInRoundsDownTo480x269ThenGivesUp) {
  ScriptedEncoder nothing_fits;
  nothing_fits.zstd_size = nothing_fits.jpeg_size = transport_payload_limit + 1;
  Lanczos3Resampler resampler;
  CapturedImage image = blank(1920, 1080);
  const auto payload = encode_within_limit(image, 90, nothing_fits, resampler);
  ASSERT_FALSE(payload.has_value());
  EXPECT_EQ(payload.error().to_string(), "encoded screen frame exceeds the transport safety limit");
  // Each round aims at 0.8 of the size, and the last is cut short: 499 * 0.8 would be 399, but the
  // width stops at 480, and 280 * 480 / 499 = 269.3 gives 269.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
      {1920, 1080}, {1536, 864}, {1228, 690}, {982, 551}, {784, 439}, {626, 351}, {499, 280}, {480, 269}};
  EXPECT_EQ(nothing_fits.sizes_compressed, expected);
  // Every size tries the whole ladder.
  EXPECT_EQ(nothing_fits.qualities.size(), expected.size() * 5);
}

// A ladder from 60 reads 60, 55, 55, 55, 55. Encoding 55 again would give the same oversized
// result, so repeats are skipped.
TEST(EncodeWithinLimit, RepeatedLadderQualitiesAreEncodedOnce) {
  ScriptedEncoder nothing_fits;
  nothing_fits.zstd_size = nothing_fits.jpeg_size = transport_payload_limit + 1;
  Lanczos3Resampler resampler;
  CapturedImage image = blank(480, 270);
  ASSERT_FALSE(encode_within_limit(image, 55, nothing_fits, resampler).has_value());
  EXPECT_THAT(nothing_fits.qualities, ElementsAre(55));
  // The encoder keeps adding to its record, so the first run has to be removed before the second
  // is compared.
  nothing_fits.qualities.clear();
  image = blank(480, 270);
  ASSERT_FALSE(encode_within_limit(image, 60, nothing_fits, resampler).has_value());
  EXPECT_THAT(nothing_fits.qualities, ElementsAre(60, 55));
}

// A 4x4 picture needs exactly 64 bytes, so one too few and one too many are both refused. The last
// case asks for nearly 2^66 bytes, beyond 64 bits, and has to be caught before a wrapped product
// is compared with the buffer.
TEST(EncodeWithinLimit, RejectsImagesWhoseBufferDoesNotMatch) {
  ScriptedEncoder encoder;
  Lanczos3Resampler resampler;
  struct Case {
    CapturedImage image;
    const char* message;
  } cases[] = {
      {{4, 4, std::vector<std::uint8_t>(63)}, "screen capture returned an invalid RGBA frame"},
      {{4, 4, std::vector<std::uint8_t>(65)}, "screen capture returned an invalid RGBA frame"},
      {{4, 4, {}}, "screen capture returned an invalid RGBA frame"},
      {{0xffffffffu, 0xffffffffu, {}}, "screen frame dimensions overflow"},
  };
  for (Case& c : cases) {
    const auto payload = encode_within_limit(c.image, 90, encoder, resampler);
    ASSERT_FALSE(payload.has_value());
    EXPECT_EQ(payload.error().to_string(), c.message);
  }
  // The refusal comes before any compression is attempted.
  EXPECT_TRUE(encoder.sizes_compressed.empty());
}

TEST(EncodeWithinLimit, RealEncodersPickZstdForFlatContentAndJpegForNoise) {
  ZstdJpegEncoder encoder;
  Lanczos3Resampler resampler;
  CapturedImage pattern;
  draw_synthetic_pattern(pattern);
  const auto lossless = encode_within_limit(pattern, 90, encoder, resampler);
  ASSERT_TRUE(lossless.has_value()) << lossless.error().to_string();
  EXPECT_EQ(lossless->pixel_format, "rgba8");
  EXPECT_TRUE(lossless->compressed);
  EXPECT_LT(lossless->bytes.size(), transport_payload_limit / 4);

  // Random bytes have no repetition for zstd to use, which forces the lossy path.
  CapturedImage noise = blank(1920, 1080);
  std::mt19937 random(3);
  for (auto& byte : noise.rgba) byte = static_cast<std::uint8_t>(random());
  const auto lossy = encode_within_limit(noise, 90, encoder, resampler);
  ASSERT_TRUE(lossy.has_value()) << lossy.error().to_string();
  EXPECT_EQ(lossy->pixel_format, "jpeg");
  EXPECT_FALSE(lossy->compressed);
  EXPECT_LE(lossy->bytes.size(), transport_payload_limit);
  EXPECT_LT(noise.width, 1920u);  // pure noise does not fit at full size even at quality 55
  EXPECT_THAT(std::vector<std::uint8_t>(lossy->bytes.begin(), lossy->bytes.begin() + 2),
              ElementsAreArray({0xff, 0xd8}));
}

TEST(SyntheticPattern, FollowsThePixelRule) {
  CapturedImage image;
  draw_synthetic_pattern(image);
  ASSERT_EQ(image.width, 320u);
  ASSERT_EQ(image.height, 180u);
  ASSERT_EQ(image.rgba.size(), 320u * 180 * 4);
  // Columns 255 and 256 lie on both sides of the point where red wraps from 255 to 0.
  for (const auto& [x, y] :
       {std::pair{0u, 0u}, std::pair{255u, 17u}, std::pair{256u, 100u}, std::pair{319u, 179u}}) {
    const std::uint8_t* pixel = &image.rgba[(y * 320 + x) * 4];
    EXPECT_THAT(std::vector<std::uint8_t>(pixel, pixel + 4), ElementsAre(x % 256, y, 128, 255))
        << x << "," << y;
  }
}

}  // namespace
}  // namespace qx_remote_agent
