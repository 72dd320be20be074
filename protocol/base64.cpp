#include "protocol/base64.hpp"

#include <array>

namespace qx_remote_protocol {
namespace {

constexpr std::string_view kUrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view kStandardAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Characters outside the alphabet map to a value with the high bit set, so one OR over a group of
// four tells whether any of them was invalid.
constexpr std::uint8_t kInvalid = 0x80;

constexpr std::array<std::uint8_t, 256> decoding_table(std::string_view alphabet) {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
  return table;
}

constexpr auto kUrlTable = decoding_table(kUrlAlphabet);
constexpr auto kStandardTable = decoding_table(kStandardAlphabet);

void encode_append(std::span<const std::uint8_t> bytes, std::string_view alphabet, bool pad,
                   std::string& out) {
  const std::size_t full = bytes.size() / 3;
  const std::size_t rest = bytes.size() % 3;
  const std::size_t start = out.size();
  std::size_t length = full * 4 + (rest == 0 ? 0 : (pad ? 4 : rest + 1));
  out.resize(start + length);
  char* dst = out.data() + start;
  const std::uint8_t* src = bytes.data();
  for (std::size_t i = 0; i < full; ++i, src += 3, dst += 4) {
    const std::uint32_t group = (std::uint32_t{src[0]} << 16) | (std::uint32_t{src[1]} << 8) | src[2];
    dst[0] = alphabet[group >> 18];
    dst[1] = alphabet[(group >> 12) & 0x3F];
    dst[2] = alphabet[(group >> 6) & 0x3F];
    dst[3] = alphabet[group & 0x3F];
  }
  if (rest == 0) return;
  std::uint32_t group = std::uint32_t{src[0]} << 16;
  if (rest == 2) group |= std::uint32_t{src[1]} << 8;
  dst[0] = alphabet[group >> 18];
  dst[1] = alphabet[(group >> 12) & 0x3F];
  if (rest == 2) {
    dst[2] = alphabet[(group >> 6) & 0x3F];
  } else if (pad) {
    dst[2] = '=';
  }
  if (pad) dst[3] = '=';
}

ProtocolError invalid_character(std::string_view text, const std::array<std::uint8_t, 256>& table) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (table[static_cast<unsigned char>(text[i])] & kInvalid) {
      if (text[i] == '=')
        return ProtocolError::invalid_base64("unexpected padding at offset " + std::to_string(i));
      return ProtocolError::invalid_base64("invalid character at offset " + std::to_string(i));
    }
  }
  return ProtocolError::invalid_base64("invalid character");
}

// Decodes unpadded text whose length is not 1 modulo 4.
ProtocolStatus decode_unpadded(std::string_view text, const std::array<std::uint8_t, 256>& table,
                               std::vector<std::uint8_t>& out) {
  const std::size_t full = text.size() / 4;
  const std::size_t rest = text.size() % 4;
  if (rest == 1)
    return std::unexpected(ProtocolError::invalid_base64("impossible length " + std::to_string(text.size())));
  out.resize(full * 3 + (rest == 0 ? 0 : rest - 1));
  const auto* src = reinterpret_cast<const unsigned char*>(text.data());
  std::uint8_t* dst = out.data();
  for (std::size_t i = 0; i < full; ++i, src += 4, dst += 3) {
    const std::uint8_t a = table[src[0]], b = table[src[1]], c = table[src[2]], d = table[src[3]];
    if ((a | b | c | d) & kInvalid) return std::unexpected(invalid_character(text, table));
    const std::uint32_t group =
        (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
    dst[0] = static_cast<std::uint8_t>(group >> 16);
    dst[1] = static_cast<std::uint8_t>(group >> 8);
    dst[2] = static_cast<std::uint8_t>(group);
  }
  if (rest == 0) return {};
  const std::uint8_t a = table[src[0]], b = table[src[1]], c = rest == 3 ? table[src[2]] : 0;
  if ((a | b | c) & kInvalid) return std::unexpected(invalid_character(text, table));
  // Only the canonical encoding is accepted: the bits below the last whole byte must be zero.
  const std::uint8_t unused = rest == 2 ? (b & 0x0F) : (c & 0x03);
  if (unused != 0) return std::unexpected(ProtocolError::invalid_base64("non-zero trailing bits"));
  dst[0] = static_cast<std::uint8_t>((a << 2) | (b >> 4));
  if (rest == 3) dst[1] = static_cast<std::uint8_t>((b << 4) | (c >> 2));
  return {};
}

}  // namespace

void base64url_encode_append(std::span<const std::uint8_t> bytes, std::string& out) {
  encode_append(bytes, kUrlAlphabet, false, out);
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  std::string text;
  base64url_encode_append(bytes, text);
  return text;
}

ProtocolStatus base64url_decode_into(std::string_view text, std::vector<std::uint8_t>& out) {
  return decode_unpadded(text, kUrlTable, out);
}

ProtocolResult<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  if (auto status = base64url_decode_into(text, bytes); !status) return std::unexpected(status.error());
  return bytes;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string text;
  encode_append(bytes, kStandardAlphabet, true, text);
  return text;
}

ProtocolResult<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    return std::unexpected(ProtocolError::invalid_base64("impossible length " + std::to_string(text.size())));
  }
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::vector<std::uint8_t> bytes;
  if (auto status = decode_unpadded(text.substr(0, text.size() - padding), kStandardTable, bytes); !status) {
    return std::unexpected(status.error());
  }
  return bytes;
}

}  // namespace qx_remote_protocol
