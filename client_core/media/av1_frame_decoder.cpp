#include "client_core/media/av1_frame_decoder.hpp"

#include <dav1d/dav1d.h>
#include <libyuv/convert_argb.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "client_core/media/decode_frame_payload.hpp"

namespace qx_remote_client_core::media {

using qx_remote_protocol::Error;
using qx_remote_protocol::fail;
using qx_remote_protocol::FrameHeader;
using qx_remote_protocol::Result;
using qx_remote_protocol::Status;

namespace {

constexpr const char* decoding_failed = "AV1 frame decoding failed";

Error dav1d_error(int code) {
  return Error("dav1d error " + std::to_string(code) + ": " + std::strerror(-code));
}

// Input bytes not yet taken by the decoder, released at the end of the scope.
struct DataReference {
  Dav1dData data{};
  ~DataReference() { dav1d_data_unref(&data); }
};

// Owns one decoded picture until the end of the scope.
struct PictureReference {
  Dav1dPicture picture{};
  ~PictureReference() { dav1d_picture_unref(&picture); }
};

Status to_rgba(const Dav1dPicture& picture, std::vector<std::uint8_t>& rgba) {
  const int width = picture.p.w;
  const int height = picture.p.h;
  // I420ToABGR writes bytes R, G, B, A (libyuv names words, not bytes) with alpha 255.
  if (libyuv::I420ToABGR(
          static_cast<const std::uint8_t*>(picture.data[0]), static_cast<int>(picture.stride[0]),
          static_cast<const std::uint8_t*>(picture.data[1]), static_cast<int>(picture.stride[1]),
          static_cast<const std::uint8_t*>(picture.data[2]), static_cast<int>(picture.stride[1]), rgba.data(),
          width * 4, width, height) != 0)
    return fail(decoding_failed, Error("colour conversion refused the picture"));
  return {};
}

}  // namespace

Av1FrameDecoder::Av1FrameDecoder() = default;
Av1FrameDecoder::~Av1FrameDecoder() {
  close();
}

void Av1FrameDecoder::close() {
  if (context_ != nullptr) dav1d_close(&context_);
  context_ = nullptr;
}

Status Av1FrameDecoder::open(std::uint32_t width, std::uint32_t height) {
  close();
  Dav1dSettings settings;
  dav1d_default_settings(&settings);
  settings.n_threads = 2;
  settings.max_frame_delay = 1;  // the picture of each temporal unit comes out with it
  // Nothing larger than the authenticated header is ever allocated for a picture; the header is
  // itself within the safety limit.
  settings.frame_size_limit = width * height;
  settings.all_layers = 0;  // one picture per temporal unit, even from a layered stream
  settings.apply_grain = 0;
  settings.strict_std_compliance = 1;  // anything off the standard is refused, not guessed at
  settings.logger.callback = nullptr;  // hostile streams would fill the log
  if (const int result = dav1d_open(&context_, &settings); result < 0) {
    context_ = nullptr;
    return fail(decoding_failed, dav1d_error(result));
  }
  width_ = width;
  height_ = height;
  return {};
}

Status Av1FrameDecoder::decode(const FrameHeader& header, std::span<const std::uint8_t> payload,
                               std::vector<std::uint8_t>& rgba) {
  const Result<std::size_t> expected_bytes = decoded_frame_bytes(header);
  if (!expected_bytes) return std::unexpected(expected_bytes.error());
  if (payload.empty()) return fail(decoding_failed, Error("empty payload"));
  // A new size always starts a new stream with a key frame: a fresh context loses nothing.
  if (context_ == nullptr || header.width != width_ || header.height != height_) {
    if (Status opened = open(header.width, header.height); !opened) return opened;
  }

  DataReference data;
  std::uint8_t* bytes = dav1d_data_create(&data.data, payload.size());
  if (bytes == nullptr) return fail(decoding_failed, Error("out of memory"));
  std::memcpy(bytes, payload.data(), payload.size());
  PictureReference decoded;
  bool have_picture = false;
  // Takes the decoder's next picture, if any; true when there was one.
  const auto take_picture = [&]() -> Result<bool> {
    Dav1dPicture picture{};
    const int result = dav1d_get_picture(context_, &picture);
    if (result == DAV1D_ERR(EAGAIN)) return false;
    if (result < 0) return fail(decoding_failed, dav1d_error(result));
    dav1d_picture_unref(&decoded.picture);
    decoded.picture = picture;
    if (have_picture) return fail(decoding_failed, Error("more than one picture in one frame"));
    have_picture = true;
    return true;
  };
  while (data.data.sz > 0) {
    const int sent = dav1d_send_data(context_, &data.data);
    if (sent < 0 && sent != DAV1D_ERR(EAGAIN)) return fail(decoding_failed, dav1d_error(sent));
    const Result<bool> taken = take_picture();
    if (!taken) return std::unexpected(taken.error());
    // The decoder refuses more data only while a picture waits to be taken.
    if (sent == DAV1D_ERR(EAGAIN) && !*taken) return fail(decoding_failed, Error("the decoder stalled"));
  }
  // One more look: a picture may still wait, which is either this frame's or one too many.
  if (const Result<bool> taken = take_picture(); !taken) return std::unexpected(taken.error());
  if (!have_picture) return fail(decoding_failed, Error("the frame held no picture"));

  const Dav1dPicture& picture = decoded.picture;
  if (picture.p.w != static_cast<int>(header.width) || picture.p.h != static_cast<int>(header.height))
    return fail("AV1 picture dimensions do not match the authenticated frame header");
  if (picture.p.layout != DAV1D_PIXEL_LAYOUT_I420 || picture.p.bpc != 8)
    return fail(decoding_failed, Error("not an 8-bit 4:2:0 picture"));
  if (needs_key_frame_ && picture.frame_hdr->frame_type != DAV1D_FRAME_TYPE_KEY)
    return fail(decoding_failed, Error("waiting for a key frame"));
  rgba.resize(*expected_bytes);  // keeps the storage of earlier frames of this size
  if (Status converted = to_rgba(picture, rgba); !converted) return converted;
  needs_key_frame_ = false;
  return {};
}

Status Av1FrameDecoder::decode_into(const FrameHeader& header, std::span<const std::uint8_t> payload,
                                    std::vector<std::uint8_t>& rgba) {
  Status decoded = decode(header, payload, rgba);
  if (!decoded) {
    rgba.clear();
    // Whatever the failed frame left in the references is not to be trusted: a fresh context
    // cannot decode an inter frame, and a key frame restores everything.
    close();
    needs_key_frame_ = true;
  }
  return decoded;
}

}  // namespace qx_remote_client_core::media
