#pragma once

#include <string>
#include <string_view>

namespace qx_remote_client_core::api {

// The bytes as UTF-8 text, each ill-formed sequence (maximal subpart) replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace qx_remote_client_core::api
