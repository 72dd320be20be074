#pragma once

#include <aom/aom_encoder.h>

#include <cstdint>
#include <span>
#include <vector>

#include "agent/capture/captured_image.hpp"

struct Dav1dContext;

namespace qx_remote_bench {

// libyuv and libaom alone, set up as the product's encoder sets them up: the encoding baseline.
// Aborts on any failure.
class LibraryAv1Encoder {
 public:
  LibraryAv1Encoder(unsigned threads, std::uint32_t width, std::uint32_t height);
  ~LibraryAv1Encoder();
  LibraryAv1Encoder(const LibraryAv1Encoder&) = delete;
  LibraryAv1Encoder& operator=(const LibraryAv1Encoder&) = delete;
  // The size of the encoded picture in bytes.
  std::size_t encode(const qx_remote_agent::CapturedImage& image, bool key_frame);

 private:
  aom_codec_ctx_t codec_{};
  aom_image_t* picture_ = nullptr;
  std::int64_t pts_ = 0;
};

// dav1d and libyuv alone, with the product's decoder settings: the decoding baseline.
class LibraryAv1Decoder {
 public:
  LibraryAv1Decoder();
  ~LibraryAv1Decoder();
  LibraryAv1Decoder(const LibraryAv1Decoder&) = delete;
  LibraryAv1Decoder& operator=(const LibraryAv1Decoder&) = delete;
  void decode(std::span<const std::uint8_t> frame, std::vector<std::uint8_t>& rgba);

 private:
  Dav1dContext* context_ = nullptr;
};

}  // namespace qx_remote_bench
