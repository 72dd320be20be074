#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qx_remote_client_core::api::json_members {

// Raised by the strict readers below and turned into an error value by the record reader that
// catches it; never leaves this module.
class Mismatch : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The member, or nullptr when the value is no object or lacks it.
const nlohmann::json* find(const nlohmann::json& object, std::string_view name);

// Lenient look-ups for answers whose members have fallbacks.
const std::string* optional_text(const nlohmann::json& object, std::string_view name);
// A non-negative integer; nothing for a missing, negative, fractional or non-number member.
std::optional<std::uint64_t> optional_unsigned(const nlohmann::json& object, std::string_view name);

// Strict readers: throw Mismatch naming the member.
void expect_object(const nlohmann::json& value);
const nlohmann::json& required(const nlohmann::json& object, std::string_view name);
std::string text(const nlohmann::json& object, std::string_view name);
// Null or absent read as nothing.
std::optional<std::string> nullable_text(const nlohmann::json& object, std::string_view name);
bool boolean(const nlohmann::json& object, std::string_view name);
std::int32_t int32(const nlohmann::json& object, std::string_view name);
std::uint64_t unsigned64(const nlohmann::json& object, std::string_view name);
std::vector<std::string> texts(const nlohmann::json& object, std::string_view name);
// A list of texts; ["screen_view"] when absent.
std::vector<std::string> permissions(const nlohmann::json& object, std::string_view name);

// Reads every element of a list member with `read`; a failing element is named by its index.
template <typename Read>
auto list(const nlohmann::json& object, std::string_view name, Read read) {
  const nlohmann::json& value = required(object, name);
  if (!value.is_array()) throw Mismatch("member \"" + std::string(name) + "\" must be a list");
  std::vector<decltype(read(value))> items;
  items.reserve(value.size());
  for (std::size_t index = 0; index < value.size(); ++index) {
    try {
      items.push_back(read(value[index]));
    } catch (const Mismatch& mismatch) {
      throw Mismatch(std::string(name) + "[" + std::to_string(index) + "]: " + mismatch.what());
    }
  }
  return items;
}

}  // namespace qx_remote_client_core::api::json_members
