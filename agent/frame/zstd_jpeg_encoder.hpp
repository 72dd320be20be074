/*
 * Declares the encoder that turns a captured image into a zstd frame or a JPEG, returning views
 * into memory it owns.
 */
#pragma once

#include <memory>
#include <vector>

#include "agent/frame/payload_encoder.hpp"

namespace qx_remote_agent {

// zstd level 1 and TurboJPEG with contexts and output buffers kept for the whole session.
class ZstdJpegEncoder final : public PayloadEncoder {
 public:
  ZstdJpegEncoder();
  ~ZstdJpegEncoder() override;
  ZstdJpegEncoder(const ZstdJpegEncoder&) = delete;
  ZstdJpegEncoder& operator=(const ZstdJpegEncoder&) = delete;

  qx_remote_protocol::Result<std::span<const std::uint8_t>> compress_rgba(const CapturedImage& image,
                                                                          std::size_t capacity) override;
  qx_remote_protocol::Result<std::span<const std::uint8_t>> encode_jpeg(const CapturedImage& image,
                                                                        std::uint8_t quality) override;

 private:
  // Only declared here, which keeps the zstd and TurboJPEG headers out of this one; the destructor
  // is therefore defined in the .cpp.
  struct Contexts;
  std::unique_ptr<Contexts> contexts_;
  std::vector<std::uint8_t> compressed_;
};

}  // namespace qx_remote_agent
