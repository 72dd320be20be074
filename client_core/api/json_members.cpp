/*
 * Looks up members of JSON objects in a lenient and a strict style. Look-ups by name rest on find,
 * so a value that is no object counts as lacking the member. The lenient ones return nothing for a
 * missing or mistyped member. The strict ones throw Mismatch with the member's name, checking the
 * type before they convert the value.
 */
#include "client_core/api/json_members.hpp"

#include <limits>

#include "client_core/api/records.hpp"

namespace qx_remote_client_core::api::json_members {

namespace {

// Being noreturn lets a caller use the value straight after its check, and lets int32 end here
// without a return statement.
[[noreturn]] void mismatch(std::string_view name, std::string_view requirement) {
  throw Mismatch("member \"" + std::string(name) + "\" " + std::string(requirement));
}

}  // namespace

// The pointer refers into object and is valid only while that object lives unchanged. A member
// holding JSON null is found and gives a non-null pointer.
const nlohmann::json* find(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto member = object.find(name);
  return member == object.end() ? nullptr : &*member;
}

// Returns the string stored inside object, not a copy, so the caller must keep object alive while
// using it.
const std::string* optional_text(const nlohmann::json& object, std::string_view name) {
  const nlohmann::json* value = find(object, name);
  return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

std::optional<std::uint64_t> optional_unsigned(const nlohmann::json& object, std::string_view name) {
  const nlohmann::json* value = find(object, name);
  // is_number_integer holds for both signed and unsigned storage, but not for floating point, so
  // 3.0 gives nothing. Signed storage is checked separately below: 5 is accepted and -1 gives
  // nothing.
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  const auto number = value->get<std::int64_t>();
  if (number < 0) return std::nullopt;
  return static_cast<std::uint64_t>(number);
}

void expect_object(const nlohmann::json& value) {
  if (!value.is_object()) throw Mismatch("expected an object, found " + std::string(value.type_name()));
}

const nlohmann::json& required(const nlohmann::json& object, std::string_view name) {
  const nlohmann::json* value = find(object, name);
  if (value == nullptr) mismatch(name, "is missing");
  return *value;
}

std::string text(const nlohmann::json& object, std::string_view name) {
  const nlohmann::json& value = required(object, name);
  if (!value.is_string()) mismatch(name, "must be a text");
  return value.get<std::string>();
}

std::optional<std::string> nullable_text(const nlohmann::json& object, std::string_view name) {
  const nlohmann::json* value = find(object, name);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) mismatch(name, "must be a text or null");
  return value->get<std::string>();
}

bool boolean(const nlohmann::json& object, std::string_view name) {
  const nlohmann::json& value = required(object, name);
  if (!value.is_boolean()) mismatch(name, "must be a boolean");
  return value.get<bool>();
}

std::int32_t int32(const nlohmann::json& object, std::string_view name) {
  const nlohmann::json& value = required(object, name);
  constexpr auto low = std::numeric_limits<std::int32_t>::min();
  constexpr auto high = std::numeric_limits<std::int32_t>::max();
  // The comparison is made in 64 bits before narrowing. 4294967296 is therefore refused instead of
  // becoming 0, and 2147483648 fails here and is kept out of the signed branch too.
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::uint64_t(high)) {
    return static_cast<std::int32_t>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    const auto number = value.get<std::int64_t>();
    if (number >= low && number <= high) return static_cast<std::int32_t>(number);
  }
  mismatch(name, "must be a 32-bit integer");
}

std::uint64_t unsigned64(const nlohmann::json& object, std::string_view name) {
  // Called only for its exception, so that an absent member is reported as missing and not as a
  // wrong number.
  required(object, name);
  const auto number = optional_unsigned(object, name);
  if (!number) mismatch(name, "must be a non-negative integer");
  return *number;
}

std::vector<std::string> texts(const nlohmann::json& object, std::string_view name) {
  const nlohmann::json& value = required(object, name);
  if (!value.is_array()) mismatch(name, "must be a list of texts");
  std::vector<std::string> items;
  items.reserve(value.size());
  for (const nlohmann::json& item : value) {
    // One element of another type rejects the whole list; nothing is skipped.
    if (!item.is_string()) mismatch(name, "must be a list of texts");
    items.push_back(item.get<std::string>());
  }
  return items;
}

std::vector<std::string> permissions(const nlohmann::json& object, std::string_view name) {
  // Only an absent member gets the default. A null member reaches texts and throws, and an empty
  // list stays empty.
  return find(object, name) == nullptr ? screen_view_permissions() : texts(object, name);
}

}  // namespace qx_remote_client_core::api::json_members
