/*
 * Takes recorded server-to-client byte streams apart and searches them for screen content or key
 * material that a relay could read. Construction does all the parsing: each recording is kept
 * whole, its WebSocket messages are reassembled, and the encoded strings in JSON messages are
 * decoded, filling one list of blobs, one of key candidates and one of encrypted frames. The three
 * searches afterwards only read those lists. Each returns an empty string when nothing was found,
 * otherwise a description of the first hit and its place.
 */
#include "tests/app/relayed_bytes.hpp"

#include <turbojpeg.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "protocol/base64.hpp"
#include "protocol/frame_cipher.hpp"

namespace qx_remote_test {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Every string in the document with the name of its member (empty for array elements).
void for_each_string(const nlohmann::json& value, const std::string& name,
                     const std::function<void(const std::string&, const std::string&)>& visit) {
  if (value.is_string()) visit(name, value.get_ref<const std::string&>());
  if (value.is_object())
    for (const auto& [member, element] : value.items()) for_each_string(element, member, visit);
  // Array elements lose the member name, so a rule keyed on a name does not reach strings inside
  // an array.
  if (value.is_array())
    for (const auto& element : value) for_each_string(element, {}, visit);
}

std::optional<Bytes> hex_decode(const std::string& text) {
  // The digit check must precede std::stoi, which throws on text without digits and accepts signs
  // and spaces. Empty text passes and gives an empty vector.
  if (text.size() % 2 != 0 ||
      !std::ranges::all_of(text, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  Bytes bytes;
  for (std::size_t at = 0; at < text.size(); at += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(at, 2), nullptr, 16)));
  return bytes;
}

std::optional<Bytes> decode_text(const std::string& text) {
  // Hex goes first because its digits also belong to the base64 alphabets: 64 hex digits are 32
  // bytes, but read as base64 they would become 48 different bytes.
  if (auto bytes = hex_decode(text)) return bytes;
  if (auto bytes = qx_remote_protocol::base64url_decode(text)) return std::move(*bytes);
  if (auto bytes = qx_remote_protocol::base64_decode(text)) return std::move(*bytes);
  return std::nullopt;
}

// Builds 12 needles: 16 neighbouring pixels from three rows, each in four channel orders. The
// pixel at x 100, y 20 is 100, 20, 128, 255 in RGBA and 128, 20, 100, 255 in BGRA.
std::vector<Bytes> pattern_needles() {
  std::vector<Bytes> needles;
  for (const int y : {20, 90, 170}) {
    Bytes rgba, bgra, rgb, bgr;
    for (int x = 100; x < 116; ++x) {
      const auto red = static_cast<std::uint8_t>(x), green = static_cast<std::uint8_t>(y);
      const std::uint8_t blue = 128;
      rgba.insert(rgba.end(), {red, green, blue, 255});
      bgra.insert(bgra.end(), {blue, green, red, 255});
      rgb.insert(rgb.end(), {red, green, blue});
      bgr.insert(bgr.end(), {blue, green, red});
    }
    needles.insert(needles.end(), {rgba, bgra, rgb, bgr});
  }
  return needles;
}

bool zstd_decodes(std::span<const std::uint8_t> bytes) {
  const unsigned long long size = ZSTD_getFrameContentSize(bytes.data(), bytes.size());
  // The declared size is checked before allocating, so a chance match of the magic bytes cannot
  // request more than 64 MiB.
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN || size > (64U << 20)) return false;
  // The extra byte keeps the buffer non-empty for a frame that declares zero bytes of content.
  Bytes out(static_cast<std::size_t>(size) + 1);
  return !ZSTD_isError(ZSTD_decompress(out.data(), out.size(), bytes.data(), bytes.size()));
}

bool jpeg_decodes(std::span<const std::uint8_t> bytes) {
  const std::unique_ptr<void, decltype(&tjDestroy)> decoder(tjInitDecompress(), &tjDestroy);
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  if (tjDecompressHeader3(decoder.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), &width,
                          &height, &subsampling, &colourspace) != 0 ||
      width <= 0 || height <= 0 || width > 16384 || height > 16384)
    return false;
  // Three bytes per pixel without row padding, matching TJPF_RGB and the pitch of 0 below.
  Bytes pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
  return tjDecompress2(decoder.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), pixels.data(),
                       width, 0, height, TJPF_RGB, 0) == 0;
}

}  // namespace

RelayedBytes::RelayedBytes(const std::vector<std::string>& connections) {
  for (std::size_t connection = 0; connection < connections.size(); ++connection) {
    const std::string& bytes = connections[connection];
    // The raw recording is stored even if no message can be read from it, so the picture searches
    // cover it regardless.
    blobs_.push_back({"connection " + std::to_string(connection), Bytes(bytes.begin(), bytes.end())});
    read_websocket_messages(connection, bytes);
  }
}

void RelayedBytes::read_websocket_messages(std::size_t connection, const std::string& bytes) {
  // Without a completed upgrade there are no WebSocket frames to read.
  if (!bytes.starts_with("HTTP/1.1 101")) return;
  std::size_t at = bytes.find("\r\n\r\n");
  if (at == std::string::npos) return;
  at += 4;
  std::string message;
  bool binary = false;
  // Server frames are not masked; a frame cut off by the end of the recording is left out.
  while (at + 2 <= bytes.size()) {
    const auto first = static_cast<std::uint8_t>(bytes[at]),
               second = static_cast<std::uint8_t>(bytes[at + 1]);
    std::size_t length = second & 0x7F, header = 2;
    // A length of 126 or 127 announces a big-endian length in the next 2 or 8 bytes. For example,
    // 126 followed by 0x01 0x00 means 256 payload bytes and a header of 4.
    if (length >= 126) {
      const std::size_t width = length == 126 ? 2 : 8;
      if (at + 2 + width > bytes.size()) return;
      length = 0;
      for (std::size_t index = 0; index < width; ++index)
        length = (length << 8) | static_cast<std::uint8_t>(bytes[at + 2 + index]);
      header += width;
    }
    if (at + header + length > bytes.size()) return;
    const int opcode = first & 0x0F;
    // Continuation frames have opcode 0 and keep the type set by the first fragment. Control
    // frames, from opcode 8 up, may arrive between fragments and leave the partial message
    // untouched.
    if (opcode == 2) binary = true;
    if (opcode <= 2) message.append(bytes, at + header, length);
    if (opcode <= 2 && (first & 0x80) != 0) {
      if (binary)
        key_candidates_.push_back({"binary message in connection " + std::to_string(connection),
                                   Bytes(message.begin(), message.end())});
      else
        read_message(connection, message);
      message.clear();
      binary = false;
    }
    at += header + length;
  }
}

void RelayedBytes::read_message(std::size_t connection, const std::string& text) {
  const auto document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded()) return;
  for_each_string(document, {}, [&](const std::string& name, const std::string& value) {
    // The limit counts encoded characters, so 16 hex digits pass and yield 8 bytes.
    if (value.size() < 16) return;
    auto decoded = decode_text(value);
    if (!decoded) return;
    Blob blob{"\"" + name + "\" text in connection " + std::to_string(connection), std::move(*decoded)};
    // Ciphertext is left out of the key search but still searched for pictures. The copy must come
    // before the move below.
    if (name != "ciphertext") key_candidates_.push_back(blob);
    blobs_.push_back(std::move(blob));
  });
  if (document.value("type", "") != "relay" || !document.contains("payload")) return;
  const auto& payload = document["payload"];
  if (!payload.is_object() || payload.value("kind", "") != "frame" || !payload.contains("envelope")) return;
  if (auto frame = qx_remote_protocol::read_encrypted_frame(payload["envelope"]))
    frames_.push_back(std::move(*frame));
}

std::string RelayedBytes::pattern_run() const {
  for (const auto& needle : pattern_needles())
    for (const Blob& blob : blobs_) {
      const auto found = std::search(blob.bytes.begin(), blob.bytes.end(),
                                     std::boyer_moore_horspool_searcher(needle.begin(), needle.end()));
      if (found != blob.bytes.end())
        return "pattern pixels at byte " + std::to_string(found - blob.bytes.begin()) + " of " + blob.origin;
    }
  return {};
}

std::string RelayedBytes::decodable_picture() const {
  constexpr std::array<std::uint8_t, 4> zstd_magic{0x28, 0xB5, 0x2F, 0xFD};
  constexpr std::array<std::uint8_t, 3> jpeg_start{0xFF, 0xD8, 0xFF};
  for (const Blob& blob : blobs_) {
    const std::span<const std::uint8_t> bytes(blob.bytes);
    // Stopping 4 bytes before the end keeps both magic comparisons in bounds, and adding to the
    // offset avoids unsigned wrap-around on shorter blobs.
    for (std::size_t at = 0; at + 4 <= bytes.size(); ++at) {
      const auto rest = bytes.subspan(at);
      if (std::equal(zstd_magic.begin(), zstd_magic.end(), rest.begin()) && zstd_decodes(rest))
        return "a zstd frame at byte " + std::to_string(at) + " of " + blob.origin;
      if (std::equal(jpeg_start.begin(), jpeg_start.end(), rest.begin()) && jpeg_decodes(rest))
        return "a JPEG image at byte " + std::to_string(at) + " of " + blob.origin;
    }
  }
  return {};
}

std::string RelayedBytes::window_opening_a_frame() const {
  // Having no frames gives a non-empty result, so a caller expecting an empty string cannot
  // mistake an untested recording for a good one.
  if (frames_.empty()) return "no frame to open";
  // The smallest frame makes each attempt cheapest.
  const auto& frame = *std::ranges::min_element(
      frames_, {}, [](const qx_remote_protocol::EncryptedFrame& each) { return each.ciphertext.size(); });
  for (const Blob& blob : key_candidates_) {
    const std::span<const std::uint8_t> bytes(blob.bytes);
    // Tries a key at every byte offset, since its position in a message is not assumed. A 100-byte
    // blob gives 69 attempts, and one under 32 bytes gives none.
    for (std::size_t at = 0; at + 32 <= bytes.size(); ++at) {
      const qx_remote_protocol::FrameCipher cipher(
          qx_remote_protocol::SessionKey(bytes.subspan(at).first<32>()), frame.header.session_id, {});
      if (cipher.decrypt(frame)) return "the frame key at byte " + std::to_string(at) + " of " + blob.origin;
    }
  }
  return {};
}

}  // namespace qx_remote_test
