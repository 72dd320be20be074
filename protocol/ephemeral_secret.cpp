/*
 * Turns a one-time X25519 private key and a peer's public key into the two ciphers of a session.
 * The shared secret passes through HKDF extract and then two expansions, giving separate frame and
 * input keys. Both peers reach the same keys only if they use the same session UUID. Call
 * public_bytes before deriving, since derivation takes the private key away.
 */
#include "protocol/ephemeral_secret.hpp"

#include "protocol/hashing.hpp"
#include "protocol/hkdf_sha256.hpp"
#include "protocol/x25519.hpp"

namespace qx_remote_protocol {
namespace {

// Called once per cipher, so frames and inputs get independently drawn prefixes.
NoncePrefix random_prefix() {
  NoncePrefix prefix{};
  fill_random(prefix);
  return prefix;
}

}  // namespace

ProtocolResult<SessionKeys> derive_session_keys(const SecretBytes<32>& shared_secret,
                                                const SessionUuid& session_id) {
  const auto pseudorandom_key = hkdf_sha256_extract(session_id.bytes(), shared_secret.span());
  SessionKeys keys;
  // The labels differ, so one pseudorandom key yields two unrelated keys, and knowing one does not
  // reveal the other.
  if (!pseudorandom_key ||
      !hkdf_sha256_expand(pseudorandom_key->span(), "qx_remote/frame/v1", keys.frame.span()) ||
      !hkdf_sha256_expand(pseudorandom_key->span(), "qx_remote/input/v1", keys.input.span())) {
    return protocol_failure(ProtocolError::Kind::KeyDerivation);
  }
  return keys;
}

EphemeralSecret EphemeralSecret::generate() {
  SecretBytes<32> private_key;
  fill_random(private_key.span());
  return EphemeralSecret(private_key.span());
}

EphemeralSecret EphemeralSecret::from_bytes(std::span<const std::uint8_t, 32> private_key) {
  return EphemeralSecret(private_key);
}

std::array<std::uint8_t, 32> EphemeralSecret::public_bytes() const {
  return x25519_public_key(private_key_.span());
}

ProtocolResult<SessionCiphers> EphemeralSecret::derive_session_ciphers(
    std::span<const std::uint8_t> peer_public_key, const SessionUuid& session_id) && {
  // Whatever happens below, this secret is used up.
  const SecretBytes<32> private_key = std::move(private_key_);
  // This must come before `first<32>()`, which is undefined on a shorter span.
  if (peer_public_key.size() != 32) return protocol_failure(ProtocolError::Kind::KeyDerivation);
  const auto shared_secret = x25519_shared_secret(private_key.span(), peer_public_key.first<32>());
  if (!shared_secret) return protocol_failure(ProtocolError::Kind::KeyDerivation);
  auto keys = derive_session_keys(*shared_secret, session_id);
  if (!keys) return std::unexpected(keys.error());
  // Each key is moved into its cipher, while both ciphers are bound to the same session UUID.
  return SessionCiphers{FrameCipher(std::move(keys->frame), session_id, random_prefix()),
                        InputCipher(std::move(keys->input), session_id, random_prefix())};
}

}  // namespace qx_remote_protocol
