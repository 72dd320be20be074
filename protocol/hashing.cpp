/*
 * Small helpers over OpenSSL's digest and random generator and over the system clock. The text
 * helpers build on the byte helpers: sha256_hex on hex_encode, random_nonce on fill_random.
 * Callers get no error to handle, because a failed digest, a failed random draw or a clock before
 * 1970 goes to fatal_internal_error.
 */
#include "protocol/hashing.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <chrono>

#include "protocol/base64.hpp"
#include "protocol/fatal_error.hpp"

namespace qx_remote_protocol {

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    // The high half comes first, so 0xA7 becomes "a7".
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

std::string sha256_hex(std::string_view bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    fatal_internal_error("sha256 operation failed");
  }
  return hex_encode(digest);
}

void fill_random(std::span<std::uint8_t> out) {
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    fatal_internal_error("operating system random source failed");
  }
}

std::string random_nonce() {
  std::array<std::uint8_t, 16> bytes{};
  fill_random(bytes);
  return base64url_encode(bytes);
}

std::uint64_t unix_timestamp() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // Checked before the cast below, which would turn a negative count into a huge unsigned
  // timestamp.
  if (since_epoch.count() < 0) fatal_internal_error("system clock must be after Unix epoch");
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
}

}  // namespace qx_remote_protocol
