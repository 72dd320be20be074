#include "client_core/media/av1_frame_decoder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libyuv/convert.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "agent/frame/av1_screen_encoder.hpp"
#include "client_core/media/decode_frame_payload.hpp"
#include "tests/support/text_screen.hpp"

namespace qx_remote_client_core::media {
namespace {

using qx_remote_agent::Av1ScreenEncoder;
using qx_remote_agent::CapturedImage;
using qx_remote_protocol::FrameHeader;
using qx_remote_test::text_screen;
using ::testing::ElementsAre;
using Bytes = std::vector<std::uint8_t>;

// Text at the encoder's quality floor still read right (every digit of a page of new 10 pt text,
// checked by eye at 1:1) at 35.0 dB PSNR-Y and above; one floor step coarser (45) already gave
// wrong digits, and our glyph pages measure 29-30 dB there. The worst 64 x 64 block must hold up
// too, so that a stale patch cannot hide in the mean: a block of the wrong text measures about
// 13 dB, a chroma blotch of the codec at the floor 27.
constexpr double readable_psnr_y = 35.0;
constexpr double readable_block_psnr_y = 25.0;
// Two different pages of text measure about 13 dB against each other.
constexpr double different_page_psnr_y = 20.0;

FrameHeader av1_header(std::uint32_t width, std::uint32_t height) {
  FrameHeader header;
  header.width = width;
  header.height = height;
  header.pixel_format = "av1";
  header.monitor_count = 1;
  return header;
}

FrameHeader av1_header(const CapturedImage& image) {
  return av1_header(image.width, image.height);
}

// The luma plane of an RGBA picture, as the encoder's colour conversion makes it.
Bytes luma_of(const CapturedImage& picture) {
  const std::uint32_t chroma_width = (picture.width + 1) / 2, chroma_height = (picture.height + 1) / 2;
  Bytes y(std::size_t{picture.width} * picture.height), u(std::size_t{chroma_width} * chroma_height),
      v(u.size());
  libyuv::ABGRToI420(picture.rgba.data(), static_cast<int>(picture.width * 4), y.data(),
                     static_cast<int>(picture.width), u.data(), static_cast<int>(chroma_width), v.data(),
                     static_cast<int>(chroma_width), static_cast<int>(picture.width),
                     static_cast<int>(picture.height));
  return y;
}

double psnr(double squared_error, std::size_t pixels) {
  const double mean = squared_error / static_cast<double>(pixels);
  return mean == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mean);
}

struct Fidelity {
  double psnr_y = 0;
  double worst_block_psnr_y = 99;
};

// PSNR-Y of `decoded` against `source`, over the whole picture and per 64 x 64 block.
Fidelity fidelity(const CapturedImage& source, const Bytes& decoded) {
  constexpr std::uint32_t block = 64;
  const Bytes expected = luma_of(source);
  const Bytes actual = luma_of(CapturedImage{source.width, source.height, decoded});
  Fidelity result;
  double total = 0;
  for (std::uint32_t by = 0; by < source.height; by += block) {
    for (std::uint32_t bx = 0; bx < source.width; bx += block) {
      double squared = 0;
      std::size_t pixels = 0;
      for (std::uint32_t y = by; y < std::min(by + block, source.height); ++y) {
        for (std::uint32_t x = bx; x < std::min(bx + block, source.width); ++x, ++pixels) {
          const double difference = static_cast<double>(expected[std::size_t{y} * source.width + x]) -
                                    static_cast<double>(actual[std::size_t{y} * source.width + x]);
          squared += difference * difference;
        }
      }
      total += squared;
      result.worst_block_psnr_y = std::min(result.worst_block_psnr_y, psnr(squared, pixels));
    }
  }
  result.psnr_y = psnr(total, std::size_t{source.width} * source.height);
  return result;
}

bool opaque(const Bytes& rgba) {
  for (std::size_t i = 3; i < rgba.size(); i += 4)
    if (rgba[i] != 255) return false;
  return true;
}

Bytes encode(Av1ScreenEncoder& encoder, const CapturedImage& image, bool key_frame = false) {
  const auto encoded = encoder.encode(image, key_frame);
  EXPECT_TRUE(encoded) << encoded.error().to_string();
  return encoded ? Bytes(encoded->begin(), encoded->end()) : Bytes();
}

TEST(Av1FrameDecoder, TextComesBackReadableAtFullHdAndAtAnOddSize) {
  for (const auto& [width, height] : {std::pair{1920u, 1080u}, std::pair{333u, 211u}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    Av1ScreenEncoder encoder;
    Av1FrameDecoder decoder;
    Bytes rgba;
    // A page short of its last line (the key frame), then that line typed (inter frames on top).
    const std::size_t page_cells = std::size_t{width / 8} * (height / 16);
    for (const std::size_t shown_cells : {page_cells - width / 8, page_cells - width / 16, page_cells}) {
      const CapturedImage source = text_screen(width, height, 0, shown_cells);
      const auto decoded = decoder.decode_into(av1_header(source), encode(encoder, source), rgba);
      ASSERT_TRUE(decoded) << decoded.error().to_string();
      ASSERT_EQ(rgba.size(), std::size_t{width} * height * 4);
      EXPECT_TRUE(opaque(rgba));
      const Fidelity result = fidelity(source, rgba);
      EXPECT_GE(result.psnr_y, readable_psnr_y) << shown_cells << " cells";
      EXPECT_GE(result.worst_block_psnr_y, readable_block_psnr_y) << shown_cells << " cells";
    }
  }
}

TEST(Av1FrameDecoder, APageDownShowsTheNewPageNotTheOldOne) {
  Av1ScreenEncoder encoder;
  Av1FrameDecoder decoder;
  Bytes rgba;
  const CapturedImage old_page = text_screen(1280, 720, 0);
  for (int frame = 0; frame < 5; ++frame)
    ASSERT_TRUE(decoder.decode_into(av1_header(old_page), encode(encoder, old_page), rgba));
  const CapturedImage new_page = text_screen(1280, 720, 45);  // one screen further down

  ASSERT_TRUE(decoder.decode_into(av1_header(new_page), encode(encoder, new_page), rgba));
  EXPECT_FALSE(encoder.last_was_key_frame());
  const Fidelity to_new = fidelity(new_page, rgba);
  EXPECT_GE(to_new.psnr_y, readable_psnr_y);
  EXPECT_GE(to_new.worst_block_psnr_y, readable_block_psnr_y);
  EXPECT_LT(fidelity(old_page, rgba).psnr_y, different_page_psnr_y);
}

TEST(Av1FrameDecoder, ASizeChangeMidStreamDecodesAtTheNewSize) {
  Av1ScreenEncoder encoder;
  Av1FrameDecoder decoder;
  Bytes rgba;
  for (const CapturedImage& source : {text_screen(640, 360, 0), text_screen(640, 360, 1),
                                      text_screen(333, 211, 2), text_screen(333, 211, 3)}) {
    const auto decoded = decoder.decode_into(av1_header(source), encode(encoder, source), rgba);
    ASSERT_TRUE(decoded) << decoded.error().to_string();
    ASSERT_EQ(rgba.size(), std::size_t{source.width} * source.height * 4);
    EXPECT_GE(fidelity(source, rgba).psnr_y, readable_psnr_y);
  }
}

// A key frame, an inter frame, a key frame asked for mid-stream and an inter frame after it, with
// what a decoder that sees them all makes of them.
struct Stream {
  std::vector<Bytes> frames;
  std::vector<Bytes> decoded;
};

Stream stream_of(std::uint32_t width, std::uint32_t height) {
  Stream stream;
  Av1ScreenEncoder encoder;
  Av1FrameDecoder decoder;
  for (std::uint32_t line = 0; line < 4; ++line) {
    stream.frames.push_back(encode(encoder, text_screen(width, height, line), line == 2));
    stream.decoded.emplace_back();
    EXPECT_TRUE(decoder.decode_into(av1_header(width, height), stream.frames.back(), stream.decoded.back()));
  }
  return stream;
}

TEST(Av1FrameDecoder, AnInterFrameWithoutItsKeyFrameIsRefused) {
  const Stream stream = stream_of(320, 180);
  Av1FrameDecoder decoder;
  Bytes rgba(16, 1);
  EXPECT_FALSE(decoder.decode_into(av1_header(320, 180), stream.frames[1], rgba));
  EXPECT_TRUE(rgba.empty());
}

TEST(Av1FrameDecoder, RefusesBrokenFramesAndRecoversAtTheNextKeyFrame) {
  const Stream stream = stream_of(320, 180);
  const Stream larger = stream_of(640, 360);
  const Bytes& key = stream.frames[0];
  const Bytes& inter = stream.frames[1];
  const FrameHeader header = av1_header(320, 180);

  // A temporal delimiter (0x12 0x00), then the sequence header (0x0a, one byte of size) whose
  // first three bits are the profile: 7 is reserved.
  ASSERT_THAT(Bytes(key.begin(), key.begin() + 3), ElementsAre(0x12, 0x00, 0x0a));
  ASSERT_LT(key[3], 0x80);
  Bytes reserved_profile = key;
  reserved_profile[4] |= 0xe0;
  Bytes noise(key.size());
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 131 + (i >> 3));
  Bytes key_twice = key;
  key_twice.insert(key_twice.end(), key.begin(), key.end());
  const struct {
    std::string what;
    FrameHeader header;
    Bytes payload;
  } cases[] = {
      {"truncated", header, Bytes(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(key.size() / 2))},
      {"sequence header of a reserved profile", header, reserved_profile},
      {"noise", header, noise},
      {"empty", header, {}},
      {"two pictures in one frame", header, key_twice},
      {"header smaller than the stream", header, larger.frames[0]},
      {"header larger than the stream", av1_header(640, 360), key},
      {"header of another shape, same pixel count", av1_header(360, 160), key},
  };
  for (const auto& broken : cases) {
    SCOPED_TRACE(broken.what);
    Av1FrameDecoder decoder;
    Bytes rgba;
    ASSERT_TRUE(decoder.decode_into(header, key, rgba));
    EXPECT_FALSE(decoder.decode_into(broken.header, broken.payload, rgba));
    EXPECT_TRUE(rgba.empty());
    // Until a key frame comes, even an inter frame whose references the decoder once had is refused.
    EXPECT_FALSE(decoder.decode_into(header, inter, rgba));
    EXPECT_TRUE(rgba.empty());
    // The key frame the target sends when asked: from there on the pictures are exactly those of
    // a decoder that never saw the broken frame.
    const auto recovered = decoder.decode_into(header, stream.frames[2], rgba);
    ASSERT_TRUE(recovered) << recovered.error().to_string();
    EXPECT_EQ(rgba, stream.decoded[2]);
    ASSERT_TRUE(decoder.decode_into(header, stream.frames[3], rgba));
    EXPECT_EQ(rgba, stream.decoded[3]);
  }
}

TEST(Av1FrameDecoder, HeaderBeyondTheSafetyLimitFailsBeforeThePayloadIsRead) {
  Av1FrameDecoder decoder;
  Bytes rgba;
  const auto decoded = decoder.decode_into(av1_header(4097, 2048), {}, rgba);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().message(), "remote frame dimensions exceed the client safety limit");
  EXPECT_TRUE(rgba.empty());
}

}  // namespace
}  // namespace qx_remote_client_core::media
