#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qx_remote_protocol {

// A session identifier: 16 bytes, written as 36-character lowercase hyphenated text.
class SessionUuid {
 public:
  explicit SessionUuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}
  // Accepts the hyphenated 8-4-4-4-12 form with hex digits of either case.
  static std::optional<SessionUuid> parse(std::string_view text);

  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
  std::string to_string() const;
  // Appends the lowercase hyphenated text.
  void append_to(std::string& out) const;

  friend bool operator==(const SessionUuid&, const SessionUuid&) = default;

 private:
  std::array<std::uint8_t, 16> bytes_;
};

}  // namespace qx_remote_protocol
