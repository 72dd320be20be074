#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "protocol/error.hpp"

namespace qx_remote_protocol {

// Parses JSON text into the document type, but rejects an object that repeats a member name
// anywhere in the document (the document type would silently keep the last one, so a signed or
// authenticated record could be read differently by two readers). Never throws.
//
// Frames make this hot (a frame message is close to 1 MB): the text is parsed with a SIMD parser
// and converted; anything that parser does not take as is (errors, repeated members, numbers it
// cannot hold exactly as the document type does) goes through parse_json_strict_reference, so the
// result is always the reference result.
Result<nlohmann::json> parse_json_strict(std::string_view text);

// The document type's own parser with duplicate detection: the behaviour parse_json_strict keeps.
Result<nlohmann::json> parse_json_strict_reference(std::string_view text);

}  // namespace qx_remote_protocol
