/*
 * Encodes RGBA pictures to AV1 and decodes AV1 back to RGBA by calling the codec libraries
 * directly. The encoder converts each picture to I420 in one reused image, hands it to libaom and
 * adds up the packet sizes; the decoder passes a frame to dav1d and converts the picture it
 * returns. Both codec contexts carry reference pictures from call to call, so frames must be given
 * in order, and decoding has to start at a key frame.
 */
#include "bench/media/library_av1.hpp"

#include <aom/aomcx.h>
#include <dav1d/dav1d.h>
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>

#include <cstdlib>
#include <cstring>

namespace qx_remote_bench {

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

LibraryAv1Encoder::LibraryAv1Encoder(unsigned threads, std::uint32_t width, std::uint32_t height) {
  aom_codec_enc_cfg_t config{};
  check(aom_codec_enc_config_default(aom_codec_av1_cx(), &config, AOM_USAGE_REALTIME) == AOM_CODEC_OK);
  config.g_w = width;
  config.g_h = height;
  config.g_threads = threads;
  // Timestamps count in thirtieths of a second, so a step of one in `pts_` is one frame at 30 fps.
  config.g_timebase = {1, 30};
  // Without look-ahead, a picture's packets come out in the same `encode` call, so the returned
  // size belongs to that picture.
  config.g_lag_in_frames = 0;
  config.rc_end_usage = AOM_Q;
  // Equal bounds pin the quantizer, so the size varies with the content instead of the quality.
  config.rc_min_quantizer = config.rc_max_quantizer = 40;
  // No key frames are placed automatically: after the first picture, they come only from the force
  // flag in `encode`.
  config.kf_mode = AOM_KF_DISABLED;
  config.kf_max_dist = 1u << 30;
  check(aom_codec_enc_init(&codec_, aom_codec_av1_cx(), &config, 0) == AOM_CODEC_OK);
  check(aom_codec_control(&codec_, AOME_SET_CPUUSED, 10) == AOM_CODEC_OK);
  check(aom_codec_control(&codec_, AOME_SET_CQ_LEVEL, 40) == AOM_CODEC_OK);
  check(aom_codec_control(&codec_, AV1E_SET_TUNE_CONTENT, AOM_CONTENT_SCREEN) == AOM_CODEC_OK);
  check(aom_codec_control(&codec_, AV1E_SET_ENABLE_PALETTE, 1) == AOM_CODEC_OK);
  // The value is a base-2 logarithm: 1 asks for two tile columns.
  check(aom_codec_control(&codec_, AV1E_SET_TILE_COLUMNS, 1) == AOM_CODEC_OK);
  check(aom_codec_control(&codec_, AV1E_SET_ROW_MT, 1) == AOM_CODEC_OK);
  check(aom_codec_control(&codec_, AV1E_SET_ENABLE_FILTER_INTRA, 0) == AOM_CODEC_OK);
  check(aom_codec_control(&codec_, AV1E_SET_ENABLE_ANGLE_DELTA, 0) == AOM_CODEC_OK);
  check(aom_codec_control(&codec_, AV1E_SET_ENABLE_DIRECTIONAL_INTRA, 0) == AOM_CODEC_OK);
  check(aom_codec_control(&codec_, AV1E_SET_ENABLE_CFL_INTRA, 0) == AOM_CODEC_OK);
  picture_ = aom_img_alloc(nullptr, AOM_IMG_FMT_I420, width, height, 32);
  check(picture_ != nullptr);
}

LibraryAv1Encoder::~LibraryAv1Encoder() {
  aom_img_free(picture_);
  aom_codec_destroy(&codec_);
}

// The picture must have the size given to the constructor, because `picture_` was allocated for
// it, and its rows must be packed without padding.
std::size_t LibraryAv1Encoder::encode(const qx_remote_agent::CapturedImage& image, bool key_frame) {
  // libyuv names formats by little-endian word, so its ABGR is R, G, B, A in memory.
  check(libyuv::ABGRToI420(image.rgba.data(), static_cast<int>(image.width * 4), picture_->planes[0],
                           picture_->stride[0], picture_->planes[1], picture_->stride[1], picture_->planes[2],
                           picture_->stride[2], static_cast<int>(image.width),
                           static_cast<int>(image.height)) == 0);
  check(aom_codec_encode(&codec_, picture_, pts_++, 1, key_frame ? AOM_EFLAG_FORCE_KF : 0) == AOM_CODEC_OK);
  std::size_t bytes = 0;
  aom_codec_iter_t iterator = nullptr;
  while (const aom_codec_cx_pkt_t* packet = aom_codec_get_cx_data(&codec_, &iterator))
    if (packet->kind == AOM_CODEC_CX_FRAME_PKT) bytes += packet->data.frame.sz;
  return bytes;
}

LibraryAv1Decoder::LibraryAv1Decoder() {
  Dav1dSettings settings;
  dav1d_default_settings(&settings);
  settings.n_threads = 2;
  // A frame delay of one makes dav1d return each picture before it takes more data; `decode`
  // relies on this when it expects a picture right after sending.
  settings.max_frame_delay = 1;
  settings.all_layers = 0;
  settings.apply_grain = 0;
  check(dav1d_open(&context_, &settings) == 0);
}

LibraryAv1Decoder::~LibraryAv1Decoder() {
  dav1d_close(&context_);
}

void LibraryAv1Decoder::decode(std::span<const std::uint8_t> frame, std::vector<std::uint8_t>& rgba) {
  Dav1dData data{};
  std::memcpy(dav1d_data_create(&data, frame.size()), frame.data(), frame.size());
  // A remaining size of zero means that dav1d took the whole frame.
  check(dav1d_send_data(context_, &data) == 0 && data.sz == 0);
  Dav1dPicture picture{};
  check(dav1d_get_picture(context_, &picture) == 0);
  rgba.resize(static_cast<std::size_t>(picture.p.w) * picture.p.h * 4);
  // dav1d keeps one stride for luma and one shared by both chroma planes, hence `stride[1]` twice.
  check(libyuv::I420ToABGR(
            static_cast<const std::uint8_t*>(picture.data[0]), static_cast<int>(picture.stride[0]),
            static_cast<const std::uint8_t*>(picture.data[1]), static_cast<int>(picture.stride[1]),
            static_cast<const std::uint8_t*>(picture.data[2]), static_cast<int>(picture.stride[1]),
            rgba.data(), picture.p.w * 4, picture.p.w, picture.p.h) == 0);
  // The planes belong to dav1d, so the reference is dropped only after the conversion has read
  // them.
  dav1d_picture_unref(&picture);
}

}  // namespace qx_remote_bench
