#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "protocol/frame_cipher.hpp"
#include "protocol/input_cipher.hpp"
#include "protocol/protocol_error.hpp"
#include "protocol/secret_bytes.hpp"
#include "protocol/session_uuid.hpp"

namespace qx_remote_protocol {

// What one key exchange gives a peer: frames go target to controller, inputs the other way.
struct SessionCiphers {
  FrameCipher frame;
  InputCipher input;
};

struct SessionKeys {
  SessionKey frame;
  SessionKey input;
};

// HKDF-SHA256 of the X25519 shared secret, salted with the 16 session UUID bytes, expanded with
// "qx_remote/frame/v1" and "qx_remote/input/v1".
ProtocolResult<SessionKeys> derive_session_keys(const SecretBytes<32>& shared_secret,
                                                const SessionUuid& session_id);

// A per-session X25519 private key, used once. Move-only; wiped when consumed or destroyed.
class EphemeralSecret {
 public:
  static EphemeralSecret generate();
  // For known-answer tests; sessions always use generate().
  static EphemeralSecret from_bytes(std::span<const std::uint8_t, 32> private_key);

  // The public half to send to the peer.
  std::array<std::uint8_t, 32> public_bytes() const;

  // Consumes the secret: `std::move(secret).derive_session_ciphers(...)`. KeyDerivation when the
  // peer key is not 32 bytes or is rejected by X25519, or when a derivation step fails.
  ProtocolResult<SessionCiphers> derive_session_ciphers(std::span<const std::uint8_t> peer_public_key,
                                                        const SessionUuid& session_id) &&;

 private:
  explicit EphemeralSecret(std::span<const std::uint8_t, 32> private_key) : private_key_(private_key) {}

  SecretBytes<32> private_key_;
};

}  // namespace qx_remote_protocol
