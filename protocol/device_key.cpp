/*
 * Holds an Ed25519 key pair built from a 32-byte seed, signs with it, and verifies signatures made
 * by others. Construction derives the OpenSSL key and the public bytes once, so signing only reads
 * them. Failures on the signing side abort the process, while verification handles outside input
 * and reports every failure as false. Text forms go through the unpadded URL-safe base64
 * functions.
 */
#include "protocol/device_key.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "protocol/base64.hpp"
#include "protocol/ed25519_public_key.hpp"
#include "protocol/fatal_error.hpp"
#include "protocol/hashing.hpp"
#include "protocol/openssl_handles.hpp"

namespace qx_remote_protocol {
namespace {

PkeyPtr private_key_from_seed(std::span<const std::uint8_t, 32> seed) {
  PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) fatal_internal_error("signature operation failed");
  return key;
}

}  // namespace

// The seed is copied first because the private key is built from the member, and the public key is
// then derived from that private key. `length` goes in as the buffer size and comes back as the
// bytes written, so both are checked.
DeviceKey::DeviceKey(std::span<const std::uint8_t, 32> seed) {
  std::copy(seed.begin(), seed.end(), seed_.begin());
  private_key_ = private_key_from_seed(seed_);
  std::size_t length = public_key_.size();
  if (EVP_PKEY_get_raw_public_key(private_key_.get(), public_key_.data(), &length) != 1 ||
      length != public_key_.size()) {
    fatal_internal_error("signature operation failed");
  }
}

// Each copy has its own seed array and wipes only that one; the OpenSSL key object is shared
// between copies.
DeviceKey::~DeviceKey() {
  OPENSSL_cleanse(seed_.data(), seed_.size());
}

DeviceKey DeviceKey::generate() {
  std::array<std::uint8_t, 32> seed{};
  fill_random(seed);
  DeviceKey key(seed);
  // The constructor has taken its own copy, so this stack copy is wiped separately.
  OPENSSL_cleanse(seed.data(), seed.size());
  return key;
}

DeviceKey DeviceKey::from_secret(std::span<const std::uint8_t, 32> seed) {
  return DeviceKey(seed);
}

std::string DeviceKey::public_base64url() const {
  return base64url_encode(public_key_);
}

std::array<std::uint8_t, 64> DeviceKey::sign(std::span<const std::uint8_t> message) const {
  const MdCtxPtr context(EVP_MD_CTX_new());
  std::array<std::uint8_t, 64> signature{};
  std::size_t length = signature.size();
  // The digest is null because Ed25519 hashes the message internally. For the same reason the
  // whole message goes through the one-shot call instead of incremental updates.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, private_key_.get()) != 1 ||
      EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) != 1 ||
      length != signature.size()) {
    fatal_internal_error("signature operation failed");
  }
  return signature;
}

std::string DeviceKey::sign_base64url(std::string_view message) const {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(message.data());
  return base64url_encode(sign({bytes, message.size()}));
}

bool verify_signature_base64url(std::string_view public_key, std::string_view message,
                                std::string_view signature) {
  const auto key_bytes = base64url_decode(public_key);
  const auto signature_bytes = base64url_decode(signature);
  // Short-circuit order guards the dereferences: each decoded value is read only after its
  // decoding succeeded. The key check also guarantees 32 bytes for the raw key constructor below.
  if (!key_bytes || !is_usable_ed25519_public_key(*key_bytes) || !signature_bytes ||
      signature_bytes->size() != 64) {
    return false;
  }
  const PkeyPtr key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key_bytes->data(), key_bytes->size()));
  const MdCtxPtr context(EVP_MD_CTX_new());
  if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return false;
  }
  // Only 1 means a valid signature. OpenSSL returns 0 for a mismatch and may return a negative
  // value for other errors, so a plain truth test would accept those.
  return EVP_DigestVerify(context.get(), signature_bytes->data(), signature_bytes->size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace qx_remote_protocol
