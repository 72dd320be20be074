// The relay search of the end-to-end suite finds what it looks for: a recording that carries the
// frame key, the pattern's pixels or a decodable picture is reported, and one that carries only
// the sealed frame is not.
#include <gtest/gtest.h>

#include <zstd.h>

#include <array>

#include <nlohmann/json.hpp>

#include "protocol/base64.hpp"
#include "protocol/frame_cipher.hpp"
#include "tests/app/relayed_bytes.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::array<std::uint8_t, 32> frame_key() {
  std::array<std::uint8_t, 32> key{};
  for (std::size_t index = 0; index < key.size(); ++index)
    key[index] = static_cast<std::uint8_t>(7 * index + 3);
  return key;
}

// One unfragmented server-to-client WebSocket text frame.
std::string websocket_text(const std::string& text) {
  std::string frame{'\x81'};
  if (text.size() < 126) {
    frame += static_cast<char>(text.size());
  } else {
    frame += static_cast<char>(126);
    frame += static_cast<char>(text.size() >> 8);
    frame += static_cast<char>(text.size() & 0xFF);
  }
  return frame + text;
}

// A session socket's recording: the upgrade answer, a relayed sealed frame, then `extra` messages.
std::string recording(const std::vector<nlohmann::json>& extra) {
  const auto key = frame_key();
  qx_remote_protocol::FrameCipher cipher(
      qx_remote_protocol::SessionKey(std::span<const std::uint8_t, 32>(key)),
      qx_remote_protocol::SessionUuid({1, 2, 3}), {9, 9, 9, 9});
  const Bytes payload(600, 0x41);
  auto sealed = cipher.encrypt_frame({"rgba", 10, 15, 0, 1, false}, payload);
  EXPECT_TRUE(sealed);
  const nlohmann::json relay = {
      {"payload", {{"envelope", *sealed}, {"kind", "frame"}}}, {"seq", 1}, {"type", "relay"}};
  std::string bytes =
      "HTTP/1.1 101 Switching Protocols\r\nupgrade: websocket\r\n\r\n" + websocket_text(relay.dump());
  for (const auto& message : extra) bytes += websocket_text(message.dump());
  return bytes;
}

Bytes pattern_row(int y) {
  Bytes row;
  for (int x = 0; x < 320; ++x)
    row.insert(row.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 128, 255});
  return row;
}

TEST(RelayedBytes, ReportsWhatWouldLetTheRelaySeeTheScreen) {
  const auto key = frame_key();
  const Bytes row = pattern_row(90);
  Bytes packed(ZSTD_compressBound(row.size()));
  packed.resize(ZSTD_compress(packed.data(), packed.size(), row.data(), row.size(), 3));

  const qx_remote_test::RelayedBytes clean({recording({{{"type", "ping"}}})});
  ASSERT_EQ(clean.frames().size(), 1U);
  EXPECT_EQ(clean.pattern_run(), "");
  EXPECT_EQ(clean.decodable_picture(), "");
  EXPECT_EQ(clean.window_opening_a_frame(), "");

  // The key inside a longer base64 text, and as hex.
  Bytes wrapped(5, 0xEE);
  wrapped.insert(wrapped.end(), key.begin(), key.end());
  EXPECT_NE(
      qx_remote_test::RelayedBytes({recording({{{"note", qx_remote_protocol::base64url_encode(wrapped)}}})})
          .window_opening_a_frame(),
      "");
  std::string hex;
  for (const auto byte : key) {
    constexpr const char* digits = "0123456789abcdef";
    hex += digits[byte >> 4];
    hex += digits[byte & 0xF];
  }
  EXPECT_NE(qx_remote_test::RelayedBytes({recording({{{"key", hex}}})}).window_opening_a_frame(), "");

  // Pixels as they are, and a picture packed so that no pixel shows.
  EXPECT_NE(qx_remote_test::RelayedBytes({recording({{{"row", qx_remote_protocol::base64_encode(row)}}})})
                .pattern_run(),
            "");
  EXPECT_NE(
      qx_remote_test::RelayedBytes({recording({{{"packed", qx_remote_protocol::base64_encode(packed)}}})})
          .decodable_picture(),
      "");
}

}  // namespace
