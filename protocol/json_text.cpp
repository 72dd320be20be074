#include "protocol/json_text.hpp"

#include <cstdint>
#include <cstring>

namespace qx_remote_protocol {
namespace {

// Length of the UTF-8 sequence starting at text[i], or 0 when it is not valid.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// 16 bytes in the compiler's vector types, whose compares map to SIMD instructions.
using Block = std::uint8_t __attribute__((vector_size(16)));
constexpr std::size_t kBlockSize = sizeof(Block);

Block load_block(const char* bytes) {
  Block block;
  std::memcpy(&block, bytes, kBlockSize);
  return block;
}

// True when any lane of a comparison result is set.
template <typename Mask>
bool any_lane(const Mask& mask) {
  static_assert(sizeof(Mask) == 2 * sizeof(std::uint64_t));
  std::uint64_t halves[2];
  std::memcpy(halves, &mask, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// True when any of the 16 bytes is a control character, a quotation mark, a backslash or
// non-ASCII.
bool block_needs_attention(const char* bytes) {
  const Block block = load_block(bytes);
  return any_lane((block < 0x20) | (block >= 0x80) | (block == '"') | (block == '\\'));
}

bool block_is_ascii(const char* bytes) {
  return !any_lane(load_block(bytes) >= 0x80);
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // Received session messages are close to 1 MB of almost only ASCII: skip it a block at a time.
    if (i + kBlockSize <= text.size() && block_is_ascii(text.data() + i)) {
      i += kBlockSize;
      continue;
    }
    const std::size_t length = utf8_sequence_length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

bool append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t plain_start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // Frame ciphertexts make these strings long: skip plain ASCII a block at a time.
    if (i + kBlockSize <= text.size() && !block_needs_attention(text.data() + i)) {
      i += kBlockSize;
      continue;
    }
    const auto c = static_cast<std::uint8_t>(text[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length(text, i);
      if (length == 0) return false;
      i += length;
      continue;
    }
    out.append(text.substr(plain_start, i - plain_start));
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0x0F]);
    }
    plain_start = ++i;
  }
  out.append(text.substr(plain_start));
  out.push_back('"');
  return true;
}

}  // namespace qx_remote_protocol
