/*
 * Converts sealed screen frames between their structs and the JSON document type, without
 * decrypting anything. On the way out, building the envelope calls the header overload of to_json
 * for the nested "header" object. On the way in, read_encrypted_frame passes the header reader to
 * the envelope template shared with input records, together with the message used for failures.
 */
#include "protocol/frame_records.hpp"

#include "protocol/sealed_envelope_reader.hpp"

namespace qx_remote_protocol {
namespace {

// Stops at the first member that fails, so the order of reads decides which one the error names: a
// header lacking both "width" and "height" reports "width".
Result<FrameHeader> read_frame_header_members(const nlohmann::json& value) {
  auto session_id = uuid_member(value, "session_id");
  if (!session_id) return std::unexpected(session_id.error());
  auto sequence = integer_member<std::uint64_t>(value, "sequence");
  if (!sequence) return std::unexpected(sequence.error());
  auto width = integer_member<std::uint32_t>(value, "width");
  if (!width) return std::unexpected(width.error());
  auto height = integer_member<std::uint32_t>(value, "height");
  if (!height) return std::unexpected(height.error());
  auto monitor_index = integer_member<std::uint16_t>(value, "monitor_index");
  if (!monitor_index) return std::unexpected(monitor_index.error());
  auto monitor_count = integer_member<std::uint16_t>(value, "monitor_count");
  if (!monitor_count) return std::unexpected(monitor_count.error());
  auto pixel_format = string_member(value, "pixel_format");
  if (!pixel_format) return std::unexpected(pixel_format.error());
  auto compressed = bool_member(value, "compressed");
  if (!compressed) return std::unexpected(compressed.error());
  // Filled by position, so this list must follow the declaration order in FrameHeader. Width and
  // height share a type, as do the two monitor values; swapping either pair would still compile.
  return FrameHeader{
      *session_id, *sequence, *width, *height, *monitor_index, *monitor_count, std::move(*pixel_format),
      *compressed};
}

}  // namespace

void to_json(nlohmann::json& value, const FrameHeader& header) {
  value = nlohmann::json{{"session_id", header.session_id.to_string()},
                         {"sequence", header.sequence},
                         {"width", header.width},
                         {"height", header.height},
                         {"monitor_index", header.monitor_index},
                         {"monitor_count", header.monitor_count},
                         {"pixel_format", header.pixel_format},
                         {"compressed", header.compressed}};
}

void to_json(nlohmann::json& value, const EncryptedFrame& frame) {
  value = nlohmann::json{{"header", frame.header}, {"nonce", frame.nonce}, {"ciphertext", frame.ciphertext}};
}

// Chosen for temporaries and moved frames. The header is still copied, while nonce and ciphertext
// are left moved-from, so the caller must not read them afterwards.
void to_json(nlohmann::json& value, EncryptedFrame&& frame) {
  value = nlohmann::json{{"header", frame.header},
                         {"nonce", std::move(frame.nonce)},
                         {"ciphertext", std::move(frame.ciphertext)}};
}

Result<EncryptedFrame> read_encrypted_frame(const nlohmann::json& value) {
  return read_sealed_envelope<EncryptedFrame>(value, "invalid encrypted frame", read_frame_header_members);
}

}  // namespace qx_remote_protocol
