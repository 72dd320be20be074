/*
 * Fetches single members from a JSON record and reports problems as errors that name the member.
 * The typed readers all start from required_member and then test the type before converting,
 * because the library's get throws on a mismatch.
 */
#include "protocol/json_members.hpp"

namespace qx_remote_protocol {

Error member_error(std::string_view name, std::string_view problem) {
  std::string text = "member \"";
  text += name;
  text += "\" ";
  text += problem;
  return Error(std::move(text));
}

Result<const nlohmann::json*> required_member(const nlohmann::json& record, std::string_view name) {
  if (!record.is_object()) return fail("record is not a JSON object");
  const auto found = record.find(name);
  if (found == record.end()) return std::unexpected(member_error(name, "is missing"));
  // Points into the record without copying, so the pointer is good only while the record lives and
  // is not changed.
  return &*found;
}

Result<std::string> string_member(const nlohmann::json& record, std::string_view name) {
  auto value = required_member(record, name);
  if (!value) return std::unexpected(value.error());
  // A JSON null counts as present, so it is reported here as a wrong type and not as missing.
  if (!(*value)->is_string()) return std::unexpected(member_error(name, "is not a string"));
  return (*value)->get<std::string>();
}

Result<bool> bool_member(const nlohmann::json& record, std::string_view name) {
  auto value = required_member(record, name);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_boolean()) return std::unexpected(member_error(name, "is not a boolean"));
  return (*value)->get<bool>();
}

Result<SessionUuid> uuid_member(const nlohmann::json& record, std::string_view name) {
  auto text = string_member(record, name);
  if (!text) return std::unexpected(text.error());
  auto uuid = SessionUuid::parse(*text);
  if (!uuid) return std::unexpected(member_error(name, "is not a UUID"));
  return *uuid;
}

}  // namespace qx_remote_protocol
