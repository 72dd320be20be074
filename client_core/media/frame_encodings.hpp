#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qx_remote_client_core::media {

// The "pixel_format" of a frame in the screen codec: one AV1 temporal unit (every OBU of one
// picture), sealed like any other payload. Only a controller that offered it in its key message gets
// such frames; every other peer gets whole pictures ("rgba8", "jpeg").
inline constexpr std::string_view av1_pixel_format = "av1";

// The screen codec is used unless the environment sets QX_REMOTE_SCREEN_CODEC=off: then this
// program, in either role, sends and asks for whole pictures only, as every peer does.
bool screen_codec_enabled();

// What a controller offers to decode besides whole pictures.
std::vector<std::string> decodable_frame_encodings(bool screen_codec);

// True when `offered` (what the peer said it decodes) holds the screen codec.
bool offers_screen_codec(const std::vector<std::string>& offered);

}  // namespace qx_remote_client_core::media
