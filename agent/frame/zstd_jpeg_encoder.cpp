/*
 * Compresses captured frames with zstd or JPEG through C library handles that live as long as the
 * encoder. A handle that could not be created stays null and is reported by the method that needs
 * it, not by the constructor. Each method writes into its own reused buffer and returns a span
 * into it, so the bytes are overwritten when that method runs again.
 */
#include "agent/frame/zstd_jpeg_encoder.hpp"

#include <turbojpeg.h>
#include <zstd.h>
#include <zstd_errors.h>

namespace qx_remote_agent {

using qx_remote_protocol::Error;
using qx_remote_protocol::fail;
using qx_remote_protocol::Result;

struct ZstdJpegEncoder::Contexts {
  ZSTD_CCtx* zstd = ZSTD_createCCtx();
  tjhandle jpeg = tjInitCompress();
  unsigned char* jpeg_buffer = nullptr;  // kept between frames
  unsigned long jpeg_capacity = 0;

  // tjFree matches the tjAlloc in encode_jpeg; the null check spares tjDestroy a handle that was
  // never created.
  ~Contexts() {
    tjFree(jpeg_buffer);
    if (jpeg != nullptr) tjDestroy(jpeg);
    ZSTD_freeCCtx(zstd);
  }
};

ZstdJpegEncoder::ZstdJpegEncoder() : contexts_(std::make_unique<Contexts>()) {}
// Defined where Contexts is complete, as unique_ptr needs that to delete it.
ZstdJpegEncoder::~ZstdJpegEncoder() = default;

Result<std::span<const std::uint8_t>> ZstdJpegEncoder::compress_rgba(const CapturedImage& image,
                                                                     std::size_t capacity) {
  if (contexts_->zstd == nullptr) return fail("screen frame compression failed", Error("out of memory"));
  compressed_.resize(capacity);
  const std::size_t written = ZSTD_compressCCtx(contexts_->zstd, compressed_.data(), capacity,
                                                image.rgba.data(), image.rgba.size(), 1);
  if (ZSTD_isError(written)) {
    // Running out of room is an expected outcome, not a failure: with a capacity of 1000 and a
    // frame that needs 1200 bytes the caller gets an empty span.
    if (ZSTD_getErrorCode(written) == ZSTD_error_dstSize_tooSmall) return std::span<const std::uint8_t>();
    return fail("screen frame compression failed", Error(ZSTD_getErrorName(written)));
  }
  return std::span<const std::uint8_t>(compressed_.data(), written);
}

Result<std::span<const std::uint8_t>> ZstdJpegEncoder::encode_jpeg(const CapturedImage& image,
                                                                   std::uint8_t quality) {
  if (contexts_->jpeg == nullptr)
    return fail("screen frame JPEG encoding failed", Error(tjGetErrorStr2(nullptr)));
  // One buffer of the worst-case size, allocated again only when the frame grows.
  const unsigned long needed =
      tjBufSize(static_cast<int>(image.width), static_cast<int>(image.height), TJSAMP_420);
  if (needed == static_cast<unsigned long>(-1))
    return fail("screen frame JPEG encoding failed", Error(tjGetErrorStr2(nullptr)));
  if (contexts_->jpeg_capacity < needed) {
    tjFree(contexts_->jpeg_buffer);
    contexts_->jpeg_buffer = tjAlloc(static_cast<int>(needed));
    // A failed allocation leaves the capacity at 0, so the next frame tries again.
    contexts_->jpeg_capacity = contexts_->jpeg_buffer != nullptr ? needed : 0;
    if (contexts_->jpeg_buffer == nullptr)
      return fail("screen frame JPEG encoding failed", Error("out of memory"));
  }
  // Goes in as the room available and comes back as the JPEG's length. TJFLAG_NOREALLOC keeps
  // TurboJPEG from replacing the buffer, so jpeg_capacity stays true.
  unsigned long size = contexts_->jpeg_capacity;
  // RGBX lets TurboJPEG skip the alpha byte itself: no separate RGB copy of the frame.
  const int status = tjCompress2(contexts_->jpeg, image.rgba.data(), static_cast<int>(image.width), 0,
                                 static_cast<int>(image.height), TJPF_RGBX, &contexts_->jpeg_buffer, &size,
                                 TJSAMP_420, quality, TJFLAG_NOREALLOC);
  if (status != 0) return fail("screen frame JPEG encoding failed", Error(tjGetErrorStr2(contexts_->jpeg)));
  return std::span<const std::uint8_t>(contexts_->jpeg_buffer, size);
}

}  // namespace qx_remote_agent
