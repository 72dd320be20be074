#pragma once

#include <string>
#include <vector>

#include "protocol/frame_records.hpp"

namespace qx_remote_test {

// What a control plane sent to the devices (one recording per connection), searched for anything
// that would let it see the screen: the synthetic pattern's pixels, a picture it could decode, or
// the key of the session's frames. The searches for pixels and pictures run over the raw bytes and
// over every base64 or hex text of every WebSocket message in them, decoded; the search for the key
// runs over those decoded texts and binary messages (JSON text holds no raw key), leaving out the
// frames' own ciphertexts, which the key opens and so cannot carry it readable.
class RelayedBytes {
 public:
  explicit RelayedBytes(const std::vector<std::string>& connections);

  // The encrypted frames that went through the relay.
  const std::vector<qx_remote_protocol::EncryptedFrame>& frames() const { return frames_; }
  // Where 16 pixels of a row of the pattern appear side by side (as RGBA, BGRA, RGB or BGR), or an
  // empty text.
  std::string pattern_run() const;
  // Where a zstd frame or a JPEG image starts that decodes, or an empty text.
  std::string decodable_picture() const;
  // Where 32 bytes lie that, taken as the frame key, open one of the relayed frames; or an empty
  // text.
  std::string window_opening_a_frame() const;

 private:
  struct Blob {
    std::string origin;  // for the report: "connection 3" or "base64 text in connection 3"
    std::vector<std::uint8_t> bytes;
  };
  void read_websocket_messages(std::size_t connection, const std::string& bytes);
  void read_message(std::size_t connection, const std::string& text);

  std::vector<Blob> blobs_;
  std::vector<Blob> key_candidates_;
  std::vector<qx_remote_protocol::EncryptedFrame> frames_;
};

}  // namespace qx_remote_test
