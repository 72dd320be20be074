/*
 * Builds the signed message with which a registered device authenticates on the presence socket,
 * taking a new timestamp and nonce on each call.
 */
#include "client_core/websocket/presence_auth_message.hpp"

#include "client_core/websocket/websocket_url.hpp"
#include "protocol/hashing.hpp"
#include "protocol/signing.hpp"

namespace qx_remote_client_core::websocket {

qx_remote_protocol::Result<nlohmann::json> presence_auth_message(const store::DeviceRecord& record) {
  if (!record.device_id) return qx_remote_protocol::fail("device is not registered");
  const auto timestamp = qx_remote_protocol::unix_timestamp();
  auto nonce = qx_remote_protocol::random_nonce();
  // The signature covers the same timestamp and nonce that are sent beside it, so both must be
  // fixed before signing, and the nonce may be moved into the message only afterwards.
  auto signing_text =
      qx_remote_protocol::request_signing_bytes("GET", presence_socket_path, timestamp, nonce, nullptr);
  if (!signing_text) return std::unexpected(signing_text.error().to_error());
  return nlohmann::json{{"device_id", *record.device_id},
                        {"nonce", std::move(nonce)},
                        {"signature", record.key().sign_base64url(*signing_text)},
                        {"timestamp", timestamp},
                        {"type", "authenticate"}};
}

}  // namespace qx_remote_client_core::websocket
