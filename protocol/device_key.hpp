#pragma once

#include <openssl/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace qx_remote_protocol {

// The device's Ed25519 identity (pure Ed25519, no context). The seed is wiped when the key goes
// away; there is deliberately no way to print or stream a key. Copies share one OpenSSL key object,
// built once because building it costs more than a signature; OpenSSL wipes it when the last copy
// goes.
class DeviceKey {
 public:
  static DeviceKey generate();
  static DeviceKey from_secret(std::span<const std::uint8_t, 32> seed);

  DeviceKey(const DeviceKey&) = default;
  DeviceKey& operator=(const DeviceKey&) = default;
  ~DeviceKey();

  const std::array<std::uint8_t, 32>& secret() const { return seed_; }
  const std::array<std::uint8_t, 32>& public_key() const { return public_key_; }
  std::string public_base64url() const;
  // Signs the message bytes; 64-byte signature as base64url (86 characters).
  std::string sign_base64url(std::string_view message) const;
  std::array<std::uint8_t, 64> sign(std::span<const std::uint8_t> message) const;

 private:
  explicit DeviceKey(std::span<const std::uint8_t, 32> seed);

  std::array<std::uint8_t, 32> seed_{};
  std::array<std::uint8_t, 32> public_key_{};
  std::shared_ptr<EVP_PKEY> private_key_;
};

// Ed25519 verification with a base64url public key and signature; false on any decoding failure
// and for a key that may not identify anyone (see is_usable_ed25519_public_key).
bool verify_signature_base64url(std::string_view public_key, std::string_view message,
                                std::string_view signature);

}  // namespace qx_remote_protocol
