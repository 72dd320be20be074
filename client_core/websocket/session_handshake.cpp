/*
 * Runs the key exchange that opens a session: wait for the peer to join, send this end's key, wait
 * for the peer's key, derive the ciphers. Both waits go through wait_for, which discards whatever
 * its predicate refuses, so the order matters: a key that came before "peer.ready" would be lost.
 * The peer's message is checked member by member, and optional members that are missing or of the
 * wrong type fall back to a default instead of failing the opening.
 */
#include "client_core/websocket/session_handshake.hpp"

#include <iostream>

#include "client_core/api/outside_text.hpp"
#include "client_core/websocket/awaitable_result.hpp"
#include "protocol/base64.hpp"
#include "protocol/session_uuid.hpp"

namespace qx_remote_client_core::websocket {
namespace {

namespace asio = boost::asio;
namespace api = qx_remote_client_core::api;
using nlohmann::json;
using qx_remote_protocol::fail;
using qx_remote_protocol::Result;
using Clock = std::chrono::steady_clock;

struct EndTexts {
  const char* missing_key;
  const char* key_length;
};

EndTexts texts_for(HandshakeEnd end) {
  if (end == HandshakeEnd::Target) return {"missing peer key", "peer key must be 32 bytes"};
  return {"missing target public key", "target public key must be 32 bytes"};
}

// False for a missing member, another type, or a value that is not an object at all (find then
// returns end), so an odd message is passed over without an exception.
bool has_text(const json& object, const char* name, std::string_view value) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() && found->get_ref<const std::string&>() == value;
}

std::optional<std::string> text_member(const json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

constexpr const char* frame_encodings_member = "frame_encodings";
// What is read of a peer's offer: a handful of short names is all a peer can mean.
constexpr std::size_t max_offered_encodings = 16;
constexpr std::size_t max_encoding_name = 32;

json key_message(const std::array<std::uint8_t, 32>& public_key, const FrameEncodings& decodes) {
  json message = {{"type", "signal"},
                  {"seq", 0},
                  {"payload",
                   {{"kind", "key"},
                    {"public_key", qx_remote_protocol::base64url_encode(public_key)},
                    {"client_version", client_version},
                    {"screen_profile", screen_profile}}}};
  // An empty list is left out rather than sent as an empty array, which keeps the message
  // identical to that of an end without this member.
  if (!decodes.empty()) message["payload"][frame_encodings_member] = decodes;
  return message;
}

// The names a peer offered; anything else in the member (other types, long names, a long list)
// is not an encoding this end could pick, and is passed over.
FrameEncodings offered_encodings(const json& payload) {
  FrameEncodings offered;
  const auto member = payload.find(frame_encodings_member);
  if (member == payload.end() || !member->is_array()) return offered;
  for (const auto& name : *member) {
    // Counts the names accepted, not the elements seen: of 20 valid names the first 16 are kept,
    // while 5 numbers followed by 15 valid names yield all 15.
    if (offered.size() == max_offered_encodings) break;
    if (name.is_string() && name.get_ref<const std::string&>().size() <= max_encoding_name)
      offered.push_back(name.get<std::string>());
  }
  return offered;
}

// Reads messages until `wanted` accepts one, discarding the rest; `timeout_message` once `limit` has
// passed since the wait began.
template <typename Predicate>
asio::awaitable<Result<json>> wait_for(SessionConnection& connection, Clock::duration limit,
                                       const char* timeout_message, Predicate wanted) {
  // One deadline for the whole wait, so discarded messages cannot prolong it: with a limit of 60
  // s, an unrelated message after 45 s leaves 15 s for the next read.
  const auto deadline = Clock::now() + limit;
  for (;;) {
    auto message = co_await connection.next_within(deadline - Clock::now());
    if (!message) co_return std::unexpected(message.error());
    if (!*message) co_return fail(timeout_message);
    if (wanted(**message)) co_return std::move(**message);
  }
}

asio::awaitable<Result<KeyedSession>> open_session(SessionConnection& connection, std::string session_id,
                                                   HandshakeEnd end, HandshakeLimits limits,
                                                   FrameEncodings decodes) {
  // Parsed before the first wait, so that a malformed id fails at once and not after up to a
  // minute of waiting for the peer.
  const auto session_uuid = qx_remote_protocol::SessionUuid::parse(session_id);
  if (!session_uuid) co_return fail("session id is not a UUID");

  auto peer_ready =
      co_await wait_for(connection, limits.peer_ready, "timed out waiting for the peer to join the session",
                        [](const json& message) { return has_text(message, "type", "peer.ready"); });
  if (!peer_ready) co_return std::unexpected(peer_ready.error());

  // A new secret for each opening, generated once the peer has joined; its public half has to be
  // sent before the secret is consumed below.
  auto secret = qx_remote_protocol::EphemeralSecret::generate();
  auto sent = co_await connection.send(key_message(secret.public_bytes(), decodes));
  if (!sent) co_return std::unexpected(sent.error());

  // wait_for returns a "stop" and a key in the same way; this flag tells them apart. It is set for
  // the target alone, while a controller passes over a "stop" like any other message.
  bool controller_stopped = false;
  auto key = co_await wait_for(
      connection, limits.peer_key, "timed out waiting for the peer's session key", [&](const json& message) {
        if (end == HandshakeEnd::Target && has_text(message, "type", "stop")) {
          controller_stopped = true;
          return true;
        }
        if (!has_text(message, "type", "signal")) return false;
        const auto payload = message.find("payload");
        return payload != message.end() && payload->is_object() && has_text(*payload, "kind", "key");
      });
  if (!key) co_return std::unexpected(key.error());
  // Must come before the payload is read, since a "stop" need not have one.
  if (controller_stopped) co_return fail("controller stopped before key exchange");

  // The predicate has already established that the payload is an object; its members besides
  // "kind" are still unchecked.
  const json& payload = (*key)["payload"];
  const auto texts = texts_for(end);
  const auto public_key_text = text_member(payload, "public_key");
  if (!public_key_text) co_return fail(texts.missing_key);
  auto peer_key = qx_remote_protocol::base64url_decode(*public_key_text);
  if (!peer_key) co_return std::unexpected(peer_key.error().to_error());
  // An X25519 public key is exactly 32 bytes; the length is checked after decoding because the
  // text form is longer.
  if (peer_key->size() != 32) co_return fail(texts.key_length);

  auto peer_version = text_member(payload, "client_version").value_or(std::string(unknown_peer_version));
  // Written before the ciphers are derived, so the line appears even when the derivation fails.
  // The flush passes it on immediately when standard output is a pipe.
  if (end == HandshakeEnd::Target)
    std::cout << "controller_client_version=" + api::log_text(peer_version) + '\n' << std::flush;

  // Moves the secret out, so it serves this one derivation and must not be used afterwards.
  auto ciphers = std::move(secret).derive_session_ciphers(*peer_key, *session_uuid);
  if (!ciphers) co_return std::unexpected(ciphers.error().to_error());
  co_return KeyedSession{.ciphers = std::move(*ciphers),
                         .peer_client_version = std::move(peer_version),
                         .peer_screen_profile = text_member(payload, "screen_profile"),
                         .peer_frame_encodings = offered_encodings(payload)};
}

}  // namespace

// The connection is held by reference and must outlive the returned operation; the id and the
// encodings are moved into it.
asio::awaitable<Result<KeyedSession>> run_session_handshake(SessionConnection& connection,
                                                            std::string session_id, HandshakeEnd end,
                                                            HandshakeLimits limits, FrameEncodings decodes) {
  return without_exceptions(open_session(connection, std::move(session_id), end, limits, std::move(decodes)),
                            "session opening was cancelled");
}

}  // namespace qx_remote_client_core::websocket
