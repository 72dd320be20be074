#pragma once

#include <string_view>

namespace qx_remote_client_core::transport {

// Well-formed UTF-8 as RFC 3629 defines it: no overlong forms, surrogates or values past U+10FFFF.
bool is_valid_utf8(std::string_view text);

}  // namespace qx_remote_client_core::transport
