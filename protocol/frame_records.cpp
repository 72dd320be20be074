#include "protocol/frame_records.hpp"

#include "protocol/json_members.hpp"

namespace qx_remote_protocol {
namespace {

Result<FrameHeader> read_header_members(const nlohmann::json& value) {
  FrameHeader header;
  auto session_id = string_member(value, "session_id");
  if (!session_id) return std::unexpected(session_id.error());
  auto uuid = SessionUuid::parse(*session_id);
  if (!uuid) return std::unexpected(member_error("session_id", "is not a UUID"));
  header.session_id = *uuid;
  auto sequence = integer_member<std::uint64_t>(value, "sequence");
  auto width = integer_member<std::uint32_t>(value, "width");
  auto height = integer_member<std::uint32_t>(value, "height");
  auto monitor_index = integer_member<std::uint16_t>(value, "monitor_index");
  auto monitor_count = integer_member<std::uint16_t>(value, "monitor_count");
  auto pixel_format = string_member(value, "pixel_format");
  auto compressed = bool_member(value, "compressed");
  if (!sequence) return std::unexpected(sequence.error());
  if (!width) return std::unexpected(width.error());
  if (!height) return std::unexpected(height.error());
  if (!monitor_index) return std::unexpected(monitor_index.error());
  if (!monitor_count) return std::unexpected(monitor_count.error());
  if (!pixel_format) return std::unexpected(pixel_format.error());
  if (!compressed) return std::unexpected(compressed.error());
  header.sequence = *sequence;
  header.width = *width;
  header.height = *height;
  header.monitor_index = *monitor_index;
  header.monitor_count = *monitor_count;
  header.pixel_format = std::move(*pixel_format);
  header.compressed = *compressed;
  return header;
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

Result<FrameHeader> read_frame_header(const nlohmann::json& value) {
  auto header = read_header_members(value);
  if (!header) return fail("invalid frame header", header.error());
  return header;
}

Result<EncryptedFrame> read_encrypted_frame(const nlohmann::json& value) {
  const auto invalid = [](Error cause) { return fail("invalid encrypted frame", std::move(cause)); };
  auto header = required_member(value, "header");
  if (!header) return invalid(header.error());
  auto header_members = read_header_members(**header);
  if (!header_members) return invalid(Error("member \"header\" is invalid", header_members.error()));
  auto nonce = string_member(value, "nonce");
  if (!nonce) return invalid(nonce.error());
  auto ciphertext = string_member(value, "ciphertext");
  if (!ciphertext) return invalid(ciphertext.error());
  return EncryptedFrame{std::move(*header_members), std::move(*nonce), std::move(*ciphertext)};
}

}  // namespace qx_remote_protocol
