/*
 * Turns a frame payload, either RGBA (raw or zstd-compressed) or JPEG, into width x height x 4
 * bytes of RGBA. The size comes from the header alone: it is checked against the limit, the buffer
 * is sized from it, and the payload must then match it exactly. decode_payload picks the decoder,
 * and the two public decoding functions around it differ in whether the caller's buffer is reused
 * or a new one is returned.
 */
#include "client_core/media/decode_frame_payload.hpp"

#include <turbojpeg.h>
#include <zstd.h>

#include <algorithm>
#include <memory>

namespace qx_remote_client_core::media {

using qx_remote_protocol::Error;
using qx_remote_protocol::fail;
using qx_remote_protocol::FrameHeader;
using qx_remote_protocol::Result;
using qx_remote_protocol::Status;

namespace {

constexpr const char* length_mismatch = "decoded frame length does not match the authenticated dimensions";

// Decoder contexts are costly to create and hold no frame data between calls: one per thread.
ZSTD_DCtx* zstd_context() {
  // Created at a thread's first compressed frame and freed when the thread ends. A failed creation
  // stays null, so later frames on that thread fail as well.
  thread_local const std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(),
                                                                                  &ZSTD_freeDCtx);
  return context.get();
}

tjhandle jpeg_context() {
  // A tjhandle is a plain void pointer, hence the unique_ptr to void. Keeping one per thread also
  // keeps its stored error text apart from that of other threads.
  thread_local const std::unique_ptr<void, decltype(&tjDestroy)> context(tjInitDecompress(), &tjDestroy);
  return context.get();
}

// Expects `rgba` to have its final size already, since that size is both the output limit and the
// length to be met.
Status decompress_rgba(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& rgba) {
  ZSTD_DCtx* context = zstd_context();
  if (context == nullptr) return fail("frame payload decompression failed", Error("out of memory"));
  // The output capacity is the announced size: a payload that would expand further fails here.
  const std::size_t written =
      ZSTD_decompressDCtx(context, rgba.data(), rgba.size(), payload.data(), payload.size());
  if (ZSTD_isError(written))
    return fail("frame payload decompression failed", Error(ZSTD_getErrorName(written)));
  // Too little output is an error too, as the rest of the buffer would not belong to this frame: a
  // 2 x 2 picture needs 16 bytes, and 12 are refused.
  if (written != rgba.size()) return fail(length_mismatch);
  return {};
}

Status decode_jpeg(const FrameHeader& header, std::span<const std::uint8_t> payload,
                   std::vector<std::uint8_t>& rgba) {
  tjhandle context = jpeg_context();
  if (context == nullptr) return fail("frame JPEG decoding failed", Error(tjGetErrorStr2(nullptr)));
  auto* bytes = const_cast<unsigned char*>(payload.data());  // TurboJPEG 2 does not write to it
  const auto size = static_cast<unsigned long>(payload.size());
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(context, bytes, size, &width, &height, &subsampling, &colorspace) != 0)
    return fail("frame JPEG decoding failed", Error(tjGetErrorStr2(context)));
  // Must come before the pixels are decoded: the JPEG's own width and height are passed on below,
  // while `rgba` was sized from the header, so a larger picture would be written past its end.
  if (static_cast<std::uint32_t>(width) != header.width ||
      static_cast<std::uint32_t>(height) != header.height)
    return fail("JPEG dimensions do not match the authenticated frame header");
  // Warnings (a truncated or damaged stream) count as failures: no half-grey frames on screen.
  if (tjDecompress2(context, bytes, size, rgba.data(), width, 0, height, TJPF_RGBA, TJFLAG_STOPONWARNING) !=
      0)
    return fail("frame JPEG decoding failed", Error(tjGetErrorStr2(context)));
  return {};
}

Status decode_payload(const FrameHeader& header, std::span<const std::uint8_t> payload,
                      std::vector<std::uint8_t>& rgba) {
  // Comes first, so that no memory is sized from dimensions beyond the limit.
  const Result<std::size_t> checked_bytes = decoded_frame_bytes(header);
  if (!checked_bytes) return std::unexpected(checked_bytes.error());
  const std::size_t expected_bytes = *checked_bytes;

  const bool rgba8 = header.pixel_format == "rgba8";
  // JPEG is accepted only without the compressed flag; RGBA is accepted with or without it.
  const bool jpeg = header.pixel_format == "jpeg" && !header.compressed;
  if (!rgba8 && !jpeg) return fail("unsupported authenticated frame encoding");
  // Raw pixels need no decoder to measure them, so their length is compared here; the copy below
  // relies on it to stay within the buffer.
  if (rgba8 && !header.compressed && payload.size() != expected_bytes) return fail(length_mismatch);

  rgba.resize(expected_bytes);  // keeps the storage of earlier frames of this size
  if (rgba8 && header.compressed) return decompress_rgba(payload, rgba);
  if (rgba8) {
    std::copy(payload.begin(), payload.end(), rgba.begin());
    return {};
  }
  return decode_jpeg(header, payload, rgba);
}

}  // namespace

// Gives the RGBA size of a frame, for example 1920 x 1080 x 4 = 8294400 bytes. Both products are
// checked, because a wrapped result could look small enough to pass the limit: with 64-bit sizes,
// two sides of 4294967295 still multiply without overflow, but the factor 4 no longer fits.
Result<std::size_t> decoded_frame_bytes(const FrameHeader& header) {
  std::size_t bytes = 0;
  if (__builtin_mul_overflow(std::size_t{header.width}, std::size_t{header.height}, &bytes) ||
      __builtin_mul_overflow(bytes, std::size_t{4}, &bytes))
    return fail("remote frame dimensions overflow");
  // A zero width or height makes the product 0 and is refused with the same message as a frame
  // that is too large.
  if (bytes == 0 || bytes > max_decoded_frame_bytes)
    return fail("remote frame dimensions exceed the client safety limit");
  return bytes;
}

Status decode_frame_payload_into(const FrameHeader& header, std::span<const std::uint8_t> payload,
                                 std::vector<std::uint8_t>& rgba) {
  Status decoded = decode_payload(header, payload, rgba);
  // A decoder may have written part of the picture before it failed, so the buffer is emptied
  // rather than left half filled. Its storage remains for the next frame.
  if (!decoded) rgba.clear();
  return decoded;
}

Result<std::vector<std::uint8_t>> decode_frame_payload(const FrameHeader& header,
                                                       std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> rgba;
  if (Status decoded = decode_frame_payload_into(header, payload, rgba); !decoded)
    return std::unexpected(std::move(decoded.error()));
  return rgba;
}

}  // namespace qx_remote_client_core::media
