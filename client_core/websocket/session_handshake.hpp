#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "client_core/websocket/session_connection.hpp"
#include "protocol/ephemeral_secret.hpp"
#include "protocol/error.hpp"

namespace qx_remote_client_core::websocket {

inline constexpr std::string_view client_version = "0.5.10";
inline constexpr std::string_view screen_profile = "adaptive-1920-v1";
inline constexpr std::string_view unknown_peer_version = "legacy/unknown";

// Which end of the session runs the opening; the two differ in some error texts, in whether a
// "stop" ends the key wait, and in what happens to the peer's version.
enum class HandshakeEnd { Target, Controller };

// Bounds on the two waits for the other device. Each is generous: the peer is a person's machine
// that has just consented (target) or asked (controller), and only has to open its own socket.
struct HandshakeLimits {
  std::chrono::steady_clock::duration peer_ready = std::chrono::seconds(60);
  std::chrono::steady_clock::duration peer_key = std::chrono::seconds(60);
};

// Beyond the key message every peer knows: the frame encodings an end decodes besides whole pictures,
// in its key message's payload as "frame_encodings" (an array of names). Peers that do not know the
// member ignore it, and an end that offers nothing leaves it out, so the message is then exactly the
// one every peer sends.
using FrameEncodings = std::vector<std::string>;

// The outcome of the opening: the session's ciphers and what the peer announced.
struct KeyedSession {
  qx_remote_protocol::SessionCiphers ciphers;
  std::string peer_client_version;  // unknown_peer_version when the peer sent none
  std::optional<std::string> peer_screen_profile;
  FrameEncodings peer_frame_encodings;  // empty when the peer offered none
};

// The opening after SessionConnection::connect: waits for "peer.ready", sends this end's fresh
// X25519 key with the program version and screen profile, waits for the peer's key and derives the
// ciphers, salted with `session_id` (a UUID). Messages of other kinds meanwhile are discarded.
// `decodes` is offered to the peer as this end's frame encodings (nothing when empty).
// The target writes "controller_client_version=<version>" to standard output. Cancelling the
// operation (Asio cancellation or a racing wait) ends it with an error.
boost::asio::awaitable<qx_remote_protocol::Result<KeyedSession>> run_session_handshake(
    SessionConnection& connection, std::string session_id, HandshakeEnd end, HandshakeLimits limits = {},
    FrameEncodings decodes = {});

}  // namespace qx_remote_client_core::websocket
