/*
 * Converts bytes to base64 text and back, in the URL alphabet without padding and in the standard
 * alphabet with it. Both variants share the same routines and differ only in the Alphabet tables
 * and the pad flag. Encoding sizes the output first and then fills it in place; decoding strips
 * any padding, converts whole groups, then the tail, and leaves the output empty on failure.
 */
#include "protocol/base64.hpp"

#include <array>
#include <cstring>

#include <openssl/crypto.h>

namespace qx_remote_protocol {
namespace {

constexpr std::string_view kUrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view kStandardAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Frame ciphertexts are close to 1 MB, so both directions work on whole groups with wide tables:
// encoding turns 12 bits into two characters with one lookup, decoding ORs four pre-shifted
// 24-bit values and one flag bit that marks a character outside the alphabet.
constexpr std::uint32_t kInvalid = 1u << 24;

struct Alphabet {
  std::string_view characters;
  std::array<std::uint16_t, 4096> pairs{};                 // 12 bits -> two characters, first in the low byte
  std::array<std::array<std::uint32_t, 256>, 4> values{};  // character -> value shifted for its place

  constexpr explicit Alphabet(std::string_view alphabet) : characters(alphabet) {
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      // The shift binds tighter than the OR, so the second character lands in the high byte: i = 1
      // gives 'A' | 'B' << 8 = 0x4241.
      pairs[i] = static_cast<std::uint16_t>(static_cast<std::uint8_t>(alphabet[i >> 6]) |
                                            static_cast<std::uint8_t>(alphabet[i & 0x3F]) << 8);
    }
    // Everything starts out invalid, and the loop below then clears the flag for the 64 real
    // characters. The flag is bit 24, just above the 24 data bits of a group, so it survives the
    // ORs.
    for (auto& table : values) table.fill(kInvalid);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
      // Unsigned, since a plain char may be negative and would index outside the table.
      const auto c = static_cast<unsigned char>(alphabet[i]);
      for (int place = 0; place < 4; ++place)
        values[place][c] = static_cast<std::uint32_t>(i) << (18 - 6 * place);
    }
  }
};

constexpr Alphabet kUrl(kUrlAlphabet);
constexpr Alphabet kStandard(kStandardAlphabet);

// A tail of one byte needs two characters and a tail of two needs three; padding rounds either up
// to four. Four bytes give 4 + 2 = 6 characters unpadded and 8 padded.
std::size_t encoded_size(std::size_t byte_count, bool pad) {
  const std::size_t rest = byte_count % 3;
  return byte_count / 3 * 4 + (rest == 0 ? 0 : (pad ? 4 : rest + 1));
}

// Requires room for encoded_size characters at dst and writes no terminator. The bytes "Man" form
// 0x4D616E, whose halves 0x4D6 and 0x16E look up "TW" and "Fu".
void encode_into(std::span<const std::uint8_t> bytes, const Alphabet& alphabet, bool pad, char* dst) {
  const std::uint8_t* src = bytes.data();
  const std::size_t full = bytes.size() / 3;
  for (std::size_t i = 0; i < full; ++i, src += 3, dst += 4) {
    const std::uint32_t group = (std::uint32_t{src[0]} << 16) | (std::uint32_t{src[1]} << 8) | src[2];
    const std::uint16_t high = alphabet.pairs[group >> 12];
    const std::uint16_t low = alphabet.pairs[group & 0xFFF];
    // Copying the pair as raw memory puts the first character first because it sits in the low
    // byte, which relies on a little-endian machine.
    std::memcpy(dst, &high, 2);
    std::memcpy(dst + 2, &low, 2);
  }
  const std::size_t rest = bytes.size() % 3;
  if (rest == 0) return;
  // The missing bytes count as zero, which yields the zero trailing bits that decode_groups
  // insists on: the single byte 0x4D becomes "TQ".
  std::uint32_t group = std::uint32_t{src[0]} << 16;
  if (rest == 2) group |= std::uint32_t{src[1]} << 8;
  dst[0] = alphabet.characters[group >> 18];
  dst[1] = alphabet.characters[(group >> 12) & 0x3F];
  if (rest == 2) {
    dst[2] = alphabet.characters[(group >> 6) & 0x3F];
  } else if (pad) {
    dst[2] = '=';
  }
  if (pad) dst[3] = '=';
}

void encode_append(std::span<const std::uint8_t> bytes, const Alphabet& alphabet, bool pad,
                   std::string& out) {
  // Text already in out is kept; the encoding starts behind it.
  const std::size_t start = out.size();
  // (libstdc++ 12's resize_and_overwrite sets a wrong size, so the buffer is zero-filled first.)
  out.resize(start + encoded_size(bytes.size(), pad));
  encode_into(bytes, alphabet, pad, out.data() + start);
}

// Runs only once a flag has been seen, so the decoding loop need not track offsets. Table 0 is
// enough, as all four flag the same characters.
ProtocolError invalid_character(std::string_view text, const Alphabet& alphabet) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (alphabet.values[0][static_cast<unsigned char>(text[i])] & kInvalid) {
      if (text[i] == '=')
        return ProtocolError::invalid_base64("unexpected padding at offset " + std::to_string(i));
      return ProtocolError::invalid_base64("invalid character at offset " + std::to_string(i));
    }
  }
  return ProtocolError::invalid_base64("invalid character");
}

// Decodes unpadded text; only the canonical encoding of a byte string is accepted.
ProtocolStatus decode_groups(std::string_view text, const Alphabet& alphabet,
                             std::vector<std::uint8_t>& out) {
  const std::size_t full = text.size() / 4;
  const std::size_t rest = text.size() % 4;
  // A lone leftover character carries 6 bits, too few for a byte.
  if (rest == 1) {
    return std::unexpected(ProtocolError::invalid_base64("impossible length " + std::to_string(text.size())));
  }
  // Two leftover characters give one byte and three give two, so 6 characters decode to 3 + 1 = 4
  // bytes.
  out.resize(full * 3 + (rest == 0 ? 0 : rest - 1));
  const auto* src = reinterpret_cast<const unsigned char*>(text.data());
  std::uint8_t* dst = out.data();
  const auto& [v0, v1, v2, v3] = alphabet.values;
  // Collects the flags of all groups so that the loop needs no branch. Data bits mix in as well,
  // but only bit 24 is tested; until then the bytes written may be garbage.
  std::uint32_t invalid = 0;
  for (std::size_t i = 0; i < full; ++i, src += 4, dst += 3) {
    const std::uint32_t group = v0[src[0]] | v1[src[1]] | v2[src[2]] | v3[src[3]];
    invalid |= group;
    dst[0] = static_cast<std::uint8_t>(group >> 16);
    dst[1] = static_cast<std::uint8_t>(group >> 8);
    dst[2] = static_cast<std::uint8_t>(group);
  }
  if (invalid & kInvalid) return std::unexpected(invalid_character(text, alphabet));
  if (rest == 0) return {};
  const std::uint32_t group = v0[src[0]] | v1[src[1]] | (rest == 3 ? v2[src[2]] : 0);
  if (group & kInvalid) return std::unexpected(invalid_character(text, alphabet));
  // The bits below the last whole byte must be zero.
  const std::uint32_t unused = rest == 2 ? (group & 0xFFFF) : (group & 0xFF);
  // Without this check several texts would decode to the same bytes: "TR" gives 0x4D1000, whose
  // low 16 bits are not zero, while "TQ" is the one accepted form of 0x4D.
  if (unused != 0) return std::unexpected(ProtocolError::invalid_base64("non-zero trailing bits"));
  dst[0] = static_cast<std::uint8_t>(group >> 16);
  if (rest == 3) dst[1] = static_cast<std::uint8_t>(group >> 8);
  return {};
}

// An invalid character may come after much of the text has been decoded, and decoded bytes may be
// secret: they are wiped before the caller sees the error.
ProtocolStatus decode_unpadded(std::string_view text, const Alphabet& alphabet,
                               std::vector<std::uint8_t>& out) {
  auto status = decode_groups(text, alphabet, out);
  if (!status) {
    // clear() alone would leave the bytes in memory, and a plain memset could be optimised away.
    // After an impossible length, out still holds the caller's earlier contents, which are wiped
    // too.
    OPENSSL_cleanse(out.data(), out.size());
    out.clear();
  }
  return status;
}

}  // namespace

void base64url_encode_append(std::span<const std::uint8_t> bytes, std::string& out) {
  encode_append(bytes, kUrl, false, out);
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  std::string text;
  base64url_encode_append(bytes, text);
  return text;
}

// Replaces the contents of out rather than appending, and reuses its capacity.
ProtocolStatus base64url_decode_into(std::string_view text, std::vector<std::uint8_t>& out) {
  return decode_unpadded(text, kUrl, out);
}

ProtocolResult<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  if (auto status = base64url_decode_into(text, bytes); !status) return std::unexpected(status.error());
  return bytes;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string text;
  encode_append(bytes, kStandard, true, text);
  return text;
}

ProtocolResult<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Padding is mandatory here, so text whose length is not a multiple of four is refused before
  // anything is decoded.
  if (text.size() % 4 != 0) {
    return std::unexpected(ProtocolError::invalid_base64("impossible length " + std::to_string(text.size())));
  }
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  // At most two '=' are taken off, and a further one fails as a character outside the alphabet:
  // "A===" leaves "A=", reported as unexpected padding at offset 1.
  std::vector<std::uint8_t> bytes;
  if (auto status = decode_unpadded(text.substr(0, text.size() - padding), kStandard, bytes); !status) {
    return std::unexpected(status.error());
  }
  return bytes;
}

}  // namespace qx_remote_protocol
