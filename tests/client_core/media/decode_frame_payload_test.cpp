/*
 * Checks how a frame payload and its header become RGBA bytes. Helpers build headers, a repeatable
 * byte pattern, and zstd and JPEG payloads made with the real libraries. The tests pass them to
 * decode_frame_payload, which returns the pixels, or to decode_frame_payload_into, which fills a
 * buffer the caller keeps. They cover refusals with their messages, the accepted encodings, the
 * largest allowed size and reuse of the buffer.
 */
#include "client_core/media/decode_frame_payload.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <zstd.h>

#include <optional>
#include <string>

namespace qx_remote_client_core::media {
namespace {

using qx_remote_protocol::FrameHeader;
using Bytes = std::vector<std::uint8_t>;

// The format and the compressed flag together choose the decoding: "rgba8" is accepted with or
// without compression, "jpeg" only without it.
FrameHeader header(std::uint32_t width, std::uint32_t height, std::string pixel_format, bool compressed) {
  FrameHeader result;
  result.width = width;
  result.height = height;
  result.pixel_format = std::move(pixel_format);
  result.compressed = compressed;
  result.monitor_count = 1;
  return result;
}

Bytes pattern(std::size_t size) {
  Bytes bytes(size);
  // The i / 13 term keeps the bytes from repeating every 256: byte 0 is 0, but byte 256 is 1792 +
  // 19, which wraps to 19. Data copied from the wrong offset therefore shows.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 13);
  return bytes;
}

Bytes zstd(const Bytes& plain) {
  // Room for the worst case first, then the resize cuts the buffer to the length actually written.
  Bytes compressed(ZSTD_compressBound(plain.size()));
  compressed.resize(ZSTD_compress(compressed.data(), compressed.size(), plain.data(), plain.size(), 1));
  return compressed;
}

// A single flat colour keeps the loss of JPEG small, so that decoded pixels can be compared within
// a narrow tolerance.
Bytes jpeg(int width, int height, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  Bytes rgb;
  for (int i = 0; i < width * height; ++i) rgb.insert(rgb.end(), {red, green, blue});
  tjhandle handle = tjInitCompress();
  // A null pointer makes the library allocate the output, which must go back through tjFree after
  // it is copied.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  EXPECT_EQ(tjCompress2(handle, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_420, 90, 0), 0);
  Bytes result(out, out + size);
  tjFree(out);
  tjDestroy(handle);
  return result;
}

struct FailureCase {
  const char* name;
  FrameHeader header;
  Bytes payload;
  std::string message;  // the whole error text, or its leading message when the decoder adds a cause
};

TEST(DecodeFramePayload, RejectsWhatTheHeaderDoesNotAllow) {
  // A 2 x 2 RGBA picture takes exactly 16 bytes; the next two payloads miss that by one on either
  // side.
  const Bytes four_pixels = pattern(16);
  const Bytes one_short = zstd(pattern(15));
  const Bytes one_over = zstd(pattern(17));
  Bytes truncated_jpeg = jpeg(64, 48, 9, 200, 9);
  // The size stated near the start of the JPEG survives the cut, so the dimension check passes and
  // the decoding itself has to fail.
  truncated_jpeg.resize(truncated_jpeg.size() - 40);
  // The limit is 33,554,432 bytes: 4097 x 2048 exceeds it by 8,192 and 4096 x 2049 by 16,384. The
  // "huge" product does not fit in 64 bits and has its own message. A zstd payload one byte short
  // unpacks and then fails the length check, while one byte too many already fails as a
  // decompression error.
  const FailureCase cases[] = {
      {"zero width",
       header(0, 100, "rgba8", false),
       {},
       "remote frame dimensions exceed the client safety limit"},
      {"zero height",
       header(100, 0, "jpeg", false),
       {},
       "remote frame dimensions exceed the client safety limit"},
      // The payload is garbage: the limit must fire before it is looked at.
      {"just over 32 MiB",
       header(4097, 2048, "rgba8", true),
       {1, 2, 3},
       "remote frame dimensions exceed the client safety limit"},
      {"4096 x 2049",
       header(4096, 2049, "rgba8", false),
       {},
       "remote frame dimensions exceed the client safety limit"},
      {"huge", header(0xffffffffu, 0xffffffffu, "rgba8", true), {}, "remote frame dimensions overflow"},
      {"png", header(2, 2, "png", false), four_pixels, "unsupported authenticated frame encoding"},
      {"upper case", header(2, 2, "RGBA8", false), four_pixels, "unsupported authenticated frame encoding"},
      {"compressed jpeg", header(2, 2, "jpeg", true), jpeg(2, 2, 1, 2, 3),
       "unsupported authenticated frame encoding"},
      {"raw one short", header(2, 2, "rgba8", false), pattern(15),
       "decoded frame length does not match the authenticated dimensions"},
      {"raw one over", header(2, 2, "rgba8", false), pattern(17),
       "decoded frame length does not match the authenticated dimensions"},
      {"zstd one short", header(2, 2, "rgba8", true), one_short,
       "decoded frame length does not match the authenticated dimensions"},
      {"zstd one over", header(2, 2, "rgba8", true), one_over, "frame payload decompression failed"},
      {"zstd garbage", header(2, 2, "rgba8", true), {1, 2, 3, 4, 5}, "frame payload decompression failed"},
      {"zstd empty",
       header(2, 2, "rgba8", true),
       {},
       "decoded frame length does not match the authenticated dimensions"},
      {"jpeg one row more", header(64, 49, "jpeg", false), jpeg(64, 48, 9, 9, 9),
       "JPEG dimensions do not match the authenticated frame header"},
      {"jpeg one column less", header(63, 48, "jpeg", false), jpeg(64, 48, 9, 9, 9),
       "JPEG dimensions do not match the authenticated frame header"},
      {"jpeg garbage", header(2, 2, "jpeg", false), {1, 2, 3, 4}, "frame JPEG decoding failed"},
      {"jpeg truncated", header(64, 48, "jpeg", false), truncated_jpeg, "frame JPEG decoding failed"},
  };
  for (const FailureCase& c : cases) {
    // Filled beforehand, so that an empty buffer afterwards proves the failed call cleared it.
    Bytes rgba = pattern(64);
    const auto decoded = decode_frame_payload_into(c.header, c.payload, rgba);
    ASSERT_FALSE(decoded.has_value()) << c.name;
    EXPECT_EQ(decoded.error().message(), c.message) << c.name << ": " << decoded.error().to_string();
    EXPECT_TRUE(rgba.empty()) << c.name << ": no partial image";
  }
}

TEST(DecodeFramePayload, DecodesEveryAcceptedEncoding) {
  // The alpha of 40 must come back unchanged: raw pixels are not forced opaque.
  const Bytes one_pixel = {10, 20, 30, 40};
  EXPECT_EQ(decode_frame_payload(header(1, 1, "rgba8", false), one_pixel), one_pixel);
  EXPECT_EQ(decode_frame_payload(header(1, 1, "rgba8", true), zstd(one_pixel)), one_pixel);

  // At 1,228,800 bytes this is well above the 128 KiB a single zstd block can hold, so the payload
  // spans several blocks.
  const Bytes frame = pattern(640 * 480 * 4);
  EXPECT_EQ(decode_frame_payload(header(640, 480, "rgba8", true), zstd(frame)), frame);

  const auto photo = decode_frame_payload(header(640, 480, "jpeg", false), jpeg(640, 480, 200, 100, 50));
  ASSERT_TRUE(photo.has_value()) << photo.error().to_string();
  ASSERT_EQ(photo->size(), 640u * 480 * 4);
  for (std::size_t i = 0; i < photo->size(); i += 4) {
    // JPEG is lossy, so colours may be off by 2. Alpha is not stored in the file; the decoder
    // supplies it, and it must be exactly 255.
    ASSERT_NEAR((*photo)[i], 200, 2);
    ASSERT_NEAR((*photo)[i + 1], 100, 2);
    ASSERT_NEAR((*photo)[i + 2], 50, 2);
    ASSERT_EQ((*photo)[i + 3], 255);
  }
}

// Together with the refusals of one column or one row more, this fixes the limit as inclusive.
TEST(DecodeFramePayload, LargestAllowedFramePassesTheLimit) {
  // 4096 x 2048 is exactly 32 MiB; a zstd frame of zeros that size is tiny.
  const Bytes zeros(std::size_t{4096} * 2048 * 4, 0);
  const auto decoded = decode_frame_payload(header(4096, 2048, "rgba8", true), zstd(zeros));
  ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
  EXPECT_EQ(decoded->size(), max_decoded_frame_bytes);
}

TEST(DecodeFramePayload, ReusesTheCallersBufferAcrossFrames) {
  const Bytes frame = pattern(320 * 180 * 4);
  const Bytes payload = zstd(frame);
  Bytes rgba;
  ASSERT_TRUE(decode_frame_payload_into(header(320, 180, "rgba8", true), payload, rgba).has_value());
  // Taken after the first decode has sized the buffer. The second frame needs the same size, so a
  // changed address would mean that the storage was replaced.
  const std::uint8_t* storage = rgba.data();
  ASSERT_TRUE(decode_frame_payload_into(header(320, 180, "rgba8", true), payload, rgba).has_value());
  EXPECT_EQ(rgba.data(), storage);
  EXPECT_EQ(rgba, frame);
}

}  // namespace
}  // namespace qx_remote_client_core::media
