#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "protocol/error.hpp"

namespace qx_remote_protocol {

// Parses JSON text like the document type does, but rejects an object that repeats a member name
// anywhere in the document (the document type would silently keep the last one, so a signed or
// authenticated record could be read differently by two readers). Never throws.
Result<nlohmann::json> parse_json_strict(std::string_view text);

}  // namespace qx_remote_protocol
