/*
 * Settles whether the AV1 screen codec is in use and builds or searches the list of encodings a
 * controller offers.
 */
#include "client_core/media/frame_encodings.hpp"

#include <algorithm>
#include <cstdlib>

namespace qx_remote_client_core::media {

bool screen_codec_enabled() {
  const char* setting = std::getenv("QX_REMOTE_SCREEN_CODEC");
  // Only the exact word off disables the codec; an empty value or OFF leaves it on.
  return setting == nullptr || std::string_view(setting) != "off";
}

std::vector<std::string> decodable_frame_encodings(bool screen_codec) {
  if (!screen_codec) return {};
  return {std::string(av1_pixel_format)};
}

bool offers_screen_codec(const std::vector<std::string>& offered) {
  return std::ranges::find(offered, av1_pixel_format) != offered.end();
}

}  // namespace qx_remote_client_core::media
