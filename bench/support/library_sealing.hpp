#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx_remote_bench {

// Sealing and opening a frame payload with the libraries alone: OpenSSL's ChaCha20-Poly1305 and a
// plain base64url over OpenSSL's base64 coder. This is the baseline the frame cipher is judged
// against, so none of our own protocol code runs here.
class LibrarySealing {
 public:
  // The sealed payload as base64url text without padding.
  const std::string& seal(std::span<const std::uint8_t> payload);
  // Decodes and opens a text from `seal`; false when it does not verify.
  bool open(std::string_view text, std::vector<std::uint8_t>& payload);

 private:
  std::vector<std::uint8_t> sealed_;
  std::string text_;
  std::string padded_;
};

}  // namespace qx_remote_bench
