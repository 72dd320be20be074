#include "agent/frame/av1_screen_encoder.hpp"

#include <aom/aom_encoder.h>
#include <aom/aomcx.h>
#include <libyuv/convert.h>

#include <string>

namespace qx_remote_agent {

using qx_remote_protocol::Error;
using qx_remote_protocol::fail;
using qx_remote_protocol::Result;

namespace {

constexpr const char* encoding_failed = "screen picture AV1 encoding failed";

Error codec_error(aom_codec_ctx_t& codec) {
  const char* detail = aom_codec_error_detail(&codec);
  std::string cause = aom_codec_error(&codec);
  if (detail != nullptr) cause += std::string(" (") + detail + ")";
  return Error(std::move(cause));
}

}  // namespace

struct Av1ScreenEncoder::Stream {
  aom_codec_ctx_t codec{};
  bool codec_open = false;
  aom_image_t* picture = nullptr;  // I420, filled in place for every frame
  std::int64_t next_pts = 0;

  ~Stream() {
    aom_img_free(picture);
    if (codec_open) aom_codec_destroy(&codec);
  }

  static Result<std::unique_ptr<Stream>> start(const Av1EncoderSettings& settings, std::uint32_t width,
                                               std::uint32_t height) {
    auto stream = std::make_unique<Stream>();
    aom_codec_enc_cfg_t config{};
    if (aom_codec_enc_config_default(aom_codec_av1_cx(), &config, AOM_USAGE_REALTIME) != AOM_CODEC_OK)
      return fail(encoding_failed, Error("no realtime configuration in libaom"));
    config.g_w = width;
    config.g_h = height;
    config.g_threads = settings.threads;
    config.g_timebase = {1, 30};
    config.g_lag_in_frames = 0;
    // One fixed quantiser: a rate controller starved a page of new text into wrong or stale digits,
    // and the floor is where the smallest digits still read right.
    config.rc_end_usage = AOM_Q;
    config.rc_min_quantizer = settings.quality_floor;
    config.rc_max_quantizer = settings.quality_floor;
    config.kf_mode = AOM_KF_DISABLED;
    config.kf_min_dist = 0;
    config.kf_max_dist = 1u << 30;
    if (aom_codec_enc_init(&stream->codec, aom_codec_av1_cx(), &config, 0) != AOM_CODEC_OK)
      return fail(encoding_failed, codec_error(stream->codec));
    stream->codec_open = true;

    const struct {
      int id;
      int value;
    } controls[] = {
        {AOME_SET_CPUUSED, 10},
        {AOME_SET_CQ_LEVEL, static_cast<int>(settings.quality_floor)},
        {AV1E_SET_TUNE_CONTENT, AOM_CONTENT_SCREEN},
        {AV1E_SET_ENABLE_PALETTE, 1},
        {AV1E_SET_TILE_COLUMNS, 1},  // log2: two tile columns, one per thread
        {AV1E_SET_ROW_MT, 1},
        // Key frames take the rate-distortion intra search even at speed 10; inter frames take the
        // fast one, and their bytes did not change with these. Counted in instructions on a 1080p page of
        // text, filter intra and angle deltas were half of a key frame's work for 0.02 % of its bytes,
        // directional modes and chroma from luma a third of the rest for 8 %: a key frame is rare,
        // and the one the viewer waits for.
        {AV1E_SET_ENABLE_FILTER_INTRA, 0},
        {AV1E_SET_ENABLE_ANGLE_DELTA, 0},
        {AV1E_SET_ENABLE_DIRECTIONAL_INTRA, 0},
        {AV1E_SET_ENABLE_CFL_INTRA, 0},
    };
    for (const auto& control : controls) {
      if (aom_codec_control(&stream->codec, control.id, control.value) != AOM_CODEC_OK)
        return fail(encoding_failed, codec_error(stream->codec));
    }
    stream->picture = aom_img_alloc(nullptr, AOM_IMG_FMT_I420, width, height, 32);
    if (stream->picture == nullptr) return fail(encoding_failed, Error("out of memory"));
    return stream;
  }
};

Av1ScreenEncoder::Av1ScreenEncoder(Av1EncoderSettings settings) : settings_(settings) {}
Av1ScreenEncoder::~Av1ScreenEncoder() = default;

Result<std::span<const std::uint8_t>> Av1ScreenEncoder::encode(const CapturedImage& image, bool key_frame) {
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != std::size_t{image.width} * image.height * 4)
    return fail(encoding_failed, Error("the picture's length does not match its dimensions"));
  const bool restart =
      stream_ == nullptr || stream_->picture->d_w != image.width || stream_->picture->d_h != image.height;
  if (restart) {
    stream_.reset();
    auto started = Stream::start(settings_, image.width, image.height);
    if (!started) return std::unexpected(std::move(started.error()));
    stream_ = std::move(*started);
  }

  aom_image_t& picture = *stream_->picture;
  // Bytes R, G, B, A are what libyuv calls ABGR (it names words, not bytes).
  if (libyuv::ABGRToI420(image.rgba.data(), static_cast<int>(image.width * 4), picture.planes[AOM_PLANE_Y],
                         picture.stride[AOM_PLANE_Y], picture.planes[AOM_PLANE_U],
                         picture.stride[AOM_PLANE_U], picture.planes[AOM_PLANE_V],
                         picture.stride[AOM_PLANE_V], static_cast<int>(image.width),
                         static_cast<int>(image.height)) != 0)
    return fail(encoding_failed, Error("colour conversion refused the picture"));

  const aom_enc_frame_flags_t flags = restart || key_frame ? AOM_EFLAG_FORCE_KF : 0;
  if (aom_codec_encode(&stream_->codec, &picture, stream_->next_pts++, 1, flags) != AOM_CODEC_OK) {
    Error cause = codec_error(stream_->codec);
    stream_.reset();  // the next picture starts a new stream with a key frame
    return fail(encoding_failed, std::move(cause));
  }
  output_.clear();
  last_was_key_frame_ = false;
  aom_codec_iter_t iterator = nullptr;
  while (const aom_codec_cx_pkt_t* packet = aom_codec_get_cx_data(&stream_->codec, &iterator)) {
    if (packet->kind != AOM_CODEC_CX_FRAME_PKT) continue;
    const auto* bytes = static_cast<const std::uint8_t*>(packet->data.frame.buf);
    output_.insert(output_.end(), bytes, bytes + packet->data.frame.sz);
    last_was_key_frame_ = last_was_key_frame_ || (packet->data.frame.flags & AOM_FRAME_IS_KEY) != 0;
  }
  if (output_.empty()) {
    stream_.reset();
    return fail(encoding_failed, Error("the encoder returned no frame"));
  }
  return std::span<const std::uint8_t>(output_);
}

}  // namespace qx_remote_agent
