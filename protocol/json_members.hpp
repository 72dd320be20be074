#pragma once

#include <concepts>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "protocol/error.hpp"
#include "protocol/session_uuid.hpp"

namespace qx_remote_protocol {

// Reading the members of a record from the document type: every member required, exact types,
// integers checked against the range of their wire type. Unknown members are simply not asked for.
// (Repeated members cannot be seen here: parse_json_strict rejects them before.)

Result<const nlohmann::json*> required_member(const nlohmann::json& record, std::string_view name);
Result<std::string> string_member(const nlohmann::json& record, std::string_view name);
Result<bool> bool_member(const nlohmann::json& record, std::string_view name);
// A session UUID in its 36-character hyphenated text.
Result<SessionUuid> uuid_member(const nlohmann::json& record, std::string_view name);
Error member_error(std::string_view name, std::string_view problem);

template <std::integral Integer>
Result<Integer> integer_member(const nlohmann::json& record, std::string_view name) {
  auto value = required_member(record, name);
  if (!value) return std::unexpected(value.error());
  const nlohmann::json& number = **value;
  if (number.type() == nlohmann::json::value_t::number_unsigned) {
    const auto unsigned_value = number.get<std::uint64_t>();
    if (std::in_range<Integer>(unsigned_value)) return static_cast<Integer>(unsigned_value);
  } else if (number.type() == nlohmann::json::value_t::number_integer) {
    const auto signed_value = number.get<std::int64_t>();
    if (std::in_range<Integer>(signed_value)) return static_cast<Integer>(signed_value);
  } else {
    return std::unexpected(member_error(name, "is not an integer"));
  }
  return std::unexpected(member_error(name, "is out of range"));
}

}  // namespace qx_remote_protocol
