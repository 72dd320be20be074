#pragma once

#include <openssl/crypto.h>

#include <array>
#include <cstdint>
#include <span>

namespace qx_remote_protocol {

// Fixed-size key material that is wiped when released. Move-only: a copy would be one more place
// to wipe, and a copied session key would invite reuse of its nonces.
template <std::size_t N>
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::span<const std::uint8_t, N> bytes) {
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
  }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept : bytes_(other.bytes_) { other.wipe(); }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      bytes_ = other.bytes_;
      other.wipe();
    }
    return *this;
  }
  ~SecretBytes() { wipe(); }

  std::span<std::uint8_t, N> span() { return bytes_; }
  std::span<const std::uint8_t, N> span() const { return bytes_; }
  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }
  void wipe() { OPENSSL_cleanse(bytes_.data(), N); }

 private:
  std::array<std::uint8_t, N> bytes_{};
};

using SessionKey = SecretBytes<32>;

}  // namespace qx_remote_protocol
