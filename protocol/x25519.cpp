/*
 * Derives X25519 public keys and shared secrets through OpenSSL's EVP interface. The two functions
 * treat failure differently: a public key that cannot be derived is a fatal internal error, while
 * a failed agreement gives an empty result, since the peer's key comes from outside.
 */
#include "protocol/x25519.hpp"

#include "protocol/fatal_error.hpp"
#include "protocol/openssl_handles.hpp"

namespace qx_remote_protocol {

std::array<std::uint8_t, 32> x25519_public_key(std::span<const std::uint8_t, 32> private_key) {
  const PkeyPtr key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), private_key.size()));
  std::array<std::uint8_t, 32> public_key{};
  // In and out: OpenSSL reads the buffer's capacity here and writes back the length it produced.
  std::size_t length = public_key.size();
  if (!key || EVP_PKEY_get_raw_public_key(key.get(), public_key.data(), &length) != 1 || length != 32) {
    fatal_internal_error("key agreement operation failed");
  }
  return public_key;
}

std::optional<SecretBytes<32>> x25519_shared_secret(std::span<const std::uint8_t, 32> private_key,
                                                    std::span<const std::uint8_t, 32> peer_public_key) {
  const PkeyPtr own(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), private_key.size()));
  const PkeyPtr peer(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public_key.data(), peer_public_key.size()));
  if (!own || !peer) return std::nullopt;
  const PkeyCtxPtr context(EVP_PKEY_CTX_new(own.get(), nullptr));
  // Held in SecretBytes so that the failure return below also wipes whatever was written.
  SecretBytes<32> secret;
  std::size_t length = secret.size();
  // The order is fixed: init, then peer, then derive. Short-circuiting stops at the first step
  // that fails.
  if (!context || EVP_PKEY_derive_init(context.get()) != 1 ||
      EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(context.get(), secret.data(), &length) != 1 || length != secret.size()) {
    return std::nullopt;
  }
  return secret;
}

}  // namespace qx_remote_protocol
