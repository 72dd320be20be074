/*
 * Turns input events into sealed records and back for one session. Encrypting validates the event,
 * takes a sequence number, writes the event as JSON and seals it; decrypting undoes this and adds
 * replay and consistency checks. Both directions rebuild the same associated data from the clear
 * header, so a changed session, sequence or kind makes the tag check fail.
 */
#include "protocol/input_cipher.hpp"

namespace qx_remote_protocol {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string input_aad(const SessionUuid& session_id, std::uint64_t sequence, std::string_view kind) {
  std::string aad = "qx_remote/input/v1|";
  session_id.append_to(aad);
  aad += '|';
  aad += std::to_string(sequence);
  aad += '|';
  aad += kind;
  return aad;
}

InputCipher::InputCipher(SessionKey key, SessionUuid session_id, NoncePrefix nonce_prefix,
                         std::uint64_t next_sequence)
    : key_(std::move(key)), session_id_(session_id), nonce_prefix_(nonce_prefix), sequence_(next_sequence) {}

ProtocolResult<EncryptedInput> InputCipher::encrypt(const InputEvent& event) {
  if (auto valid = event.validate(); !valid) return std::unexpected(valid.error());
  // Any failure after this point leaves a gap in the sequence, which the receiver tolerates
  // because it asks only for increasing numbers.
  const auto sequence = sequence_.take();
  if (!sequence) return protocol_failure(ProtocolError::Kind::Encryption);
  auto plaintext = write_input_event(event);
  if (!plaintext) return std::unexpected(plaintext.error());
  InputHeader header{session_id_, *sequence, std::string(event.kind())};
  std::vector<std::uint8_t> scratch;
  auto sealed = seal_record(key_, nonce_prefix_, *sequence, input_aad(session_id_, *sequence, header.kind),
                            bytes_of(*plaintext), scratch);
  if (!sealed) return std::unexpected(sealed.error());
  return EncryptedInput{std::move(header), std::move(sealed->nonce), std::move(sealed->ciphertext)};
}

ProtocolResult<InputEvent> InputCipher::decrypt(const EncryptedInput& input) {
  const InputHeader& header = input.header;
  if (header.session_id != session_id_) return protocol_failure(ProtocolError::Kind::Authentication);
  // An empty window lets a first sequence of 0 through. Once 5 is accepted, 4 and 5 are refused
  // but 9 passes, and from then on 6 to 8 are refused too.
  if (last_accepted_sequence_ && header.sequence <= *last_accepted_sequence_) {
    return protocol_failure(ProtocolError::Kind::InputReplay);
  }
  std::vector<std::uint8_t> plaintext;
  std::vector<std::uint8_t> scratch;
  auto opened = open_record(key_, header.sequence, input.nonce, input.ciphertext,
                            input_aad(header.session_id, header.sequence, header.kind), plaintext, scratch);
  if (!opened) return std::unexpected(opened.error());
  auto event = read_input_event({reinterpret_cast<const char*>(plaintext.data()), plaintext.size()});
  if (!event) return std::unexpected(event.error());
  if (auto valid = event->validate(); !valid) return std::unexpected(valid.error());
  // The tag proves only that the header is the one that was sealed, not that it describes the
  // event inside, so the two kinds are compared.
  if (event->kind() != header.kind) return protocol_failure(ProtocolError::Kind::Authentication);
  // Moved last, so that a forged record with a very high sequence cannot shut out the genuine
  // inputs that follow.
  last_accepted_sequence_ = header.sequence;
  return event;
}

}  // namespace qx_remote_protocol
