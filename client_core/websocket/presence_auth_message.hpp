#pragma once

#include <nlohmann/json.hpp>

#include "client_core/store/device_record.hpp"
#include "protocol/error.hpp"

namespace qx_remote_client_core::websocket {

// The "authenticate" message that opens the presence socket: the device id, a fresh timestamp and
// nonce, and the device key's signature over the request-signing text of GET "/v1/ws/presence"
// with a null body. "device is not registered" when the record has no device id.
qx_remote_protocol::Result<nlohmann::json> presence_auth_message(const store::DeviceRecord& record);

}  // namespace qx_remote_client_core::websocket
