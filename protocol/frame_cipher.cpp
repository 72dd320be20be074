/*
 * Seals and opens screen frames for one session, binding each payload to its header. Encryption
 * checks the monitor fields, takes a sequence number, and passes the header's text form as
 * associated data along with the payload. Decryption rebuilds that text from the received header,
 * so a changed width or sequence makes authentication fail. Only encryption advances the counter.
 */
#include "protocol/frame_cipher.hpp"

namespace qx_remote_protocol {

// Both peers must build this text byte for byte alike, so field order and separators are part of
// the wire format. Frame 7 at 1920x1080 on the first of two monitors has "|7|1920|1080|0|2|" after
// the session UUID.
std::string frame_aad(const FrameHeader& header) {
  std::string aad = "qx_remote/frame/v2|";
  header.session_id.append_to(aad);
  for (const std::uint64_t number :
       {header.sequence, std::uint64_t{header.width}, std::uint64_t{header.height},
        std::uint64_t{header.monitor_index}, std::uint64_t{header.monitor_count}}) {
    aad += '|';
    aad += std::to_string(number);
  }
  aad += '|';
  aad += header.pixel_format;
  aad += header.compressed ? "|true" : "|false";
  return aad;
}

FrameCipher::FrameCipher(SessionKey key, SessionUuid session_id, NoncePrefix nonce_prefix,
                         std::uint64_t next_sequence)
    : key_(std::move(key)), session_id_(session_id), nonce_prefix_(nonce_prefix), sequence_(next_sequence) {}

ProtocolResult<EncryptedFrame> FrameCipher::encrypt_frame(const FrameDescription& description,
                                                          std::span<const std::uint8_t> payload) {
  // Indexes start at zero, so with two monitors only 0 and 1 pass. Checking before take() keeps a
  // rejected description from using up a number.
  if (description.monitor_count == 0 || description.monitor_index >= description.monitor_count) {
    return protocol_failure(ProtocolError::Kind::Encryption);
  }
  const auto sequence = sequence_.take();
  if (!sequence) return protocol_failure(ProtocolError::Kind::Encryption);
  FrameHeader header{session_id_,
                     *sequence,
                     description.width,
                     description.height,
                     description.monitor_index,
                     description.monitor_count,
                     description.pixel_format,
                     description.compressed};
  // The same sequence number goes into the header and the sealing call, because decryption passes
  // the header's number to open_record. The associated data is built here, before the header is
  // moved into the result.
  auto sealed = seal_record(key_, nonce_prefix_, *sequence, frame_aad(header), payload, scratch_);
  if (!sealed) return std::unexpected(sealed.error());
  return EncryptedFrame{std::move(header), std::move(sealed->nonce), std::move(sealed->ciphertext)};
}

ProtocolStatus FrameCipher::decrypt_into(const EncryptedFrame& frame, std::vector<std::uint8_t>& payload,
                                         std::vector<std::uint8_t>& scratch) const {
  // A frame from another session is refused before any cryptographic work.
  if (frame.header.session_id != session_id_) return protocol_failure(ProtocolError::Kind::Authentication);
  return open_record(key_, frame.header.sequence, frame.nonce, frame.ciphertext, frame_aad(frame.header),
                     payload, scratch);
}

// Uses fresh buffers on each call; decrypt_into avoids those allocations for a stream of frames.
ProtocolResult<std::vector<std::uint8_t>> FrameCipher::decrypt(const EncryptedFrame& frame) const {
  std::vector<std::uint8_t> payload;
  std::vector<std::uint8_t> scratch;
  if (auto status = decrypt_into(frame, payload, scratch); !status) return std::unexpected(status.error());
  return payload;
}

}  // namespace qx_remote_protocol
