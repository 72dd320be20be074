/*
 * Converts sealed input events between their structs and the JSON document type, leaving the
 * ciphertext opaque. It follows the same scheme as the frame records, with a shorter header.
 */
#include "protocol/input_records.hpp"

#include "protocol/sealed_envelope_reader.hpp"

namespace qx_remote_protocol {
namespace {

// Returns the first failure in reading order. Any string is accepted as "kind" at this stage;
// InputCipher::decrypt later compares it with the kind of the decrypted event.
Result<InputHeader> read_input_header_members(const nlohmann::json& value) {
  auto session_id = uuid_member(value, "session_id");
  if (!session_id) return std::unexpected(session_id.error());
  auto sequence = integer_member<std::uint64_t>(value, "sequence");
  if (!sequence) return std::unexpected(sequence.error());
  auto kind = string_member(value, "kind");
  if (!kind) return std::unexpected(kind.error());
  return InputHeader{*session_id, *sequence, std::move(*kind)};
}

}  // namespace

void to_json(nlohmann::json& value, const InputHeader& header) {
  value = nlohmann::json{
      {"session_id", header.session_id.to_string()}, {"sequence", header.sequence}, {"kind", header.kind}};
}

void to_json(nlohmann::json& value, const EncryptedInput& input) {
  value = nlohmann::json{{"header", input.header}, {"nonce", input.nonce}, {"ciphertext", input.ciphertext}};
}

Result<EncryptedInput> read_encrypted_input(const nlohmann::json& value) {
  return read_sealed_envelope<EncryptedInput>(value, "invalid encrypted input", read_input_header_members);
}

}  // namespace qx_remote_protocol
