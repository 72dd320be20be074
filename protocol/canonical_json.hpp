#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "protocol/protocol_error.hpp"

namespace qx_remote_protocol {

// The compact canonical text: object members in ascending UTF-8 byte order of their keys, the
// fixed escape set, raw non-ASCII, integers in plain decimal, doubles in shortest round-trip form.
// InvalidJson when the value cannot be written (invalid UTF-8, non-finite number, binary value,
// arrays and objects nested deeper than kJsonNestingLimit).
ProtocolResult<std::string> canonical_json(const nlohmann::json& value);

}  // namespace qx_remote_protocol
