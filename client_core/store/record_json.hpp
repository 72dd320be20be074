#pragma once

#include <string>
#include <string_view>

#include "client_core/store/device_record.hpp"
#include "protocol/error.hpp"

namespace qx_remote_client_core::store {

// The record JSON: {"secret":[32 integers],"device_id":...,"accepted_legal_version":...} in this
// member order, compact. Written in one allocation so no partial copy is left behind; the caller
// wipes the result. Fails only when a text is not valid UTF-8.
qx_remote_protocol::Result<std::string> write_record_json(const DeviceRecord& record);

// Accepts any member order and ignores unknown members; rejects a repeated member, a missing or
// malformed "secret", texts that are neither strings nor null, and anything but whitespace after
// the object. Fails with "invalid protected device identity" and a cause that never quotes input.
qx_remote_protocol::Result<DeviceRecord> read_record_json(std::string_view json);

}  // namespace qx_remote_client_core::store
