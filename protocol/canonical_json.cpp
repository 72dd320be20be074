#include "protocol/canonical_json.hpp"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "protocol/json_text.hpp"
#include "protocol/strict_json.hpp"

namespace qx_remote_protocol {
namespace {

template <typename Integer>
void append_integer(std::string& out, Integer value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

// `depth` counts the arrays and objects around `value`. Parsed input is already within the nesting
// limit; the check keeps this recursion bounded for any value.
bool append_value(std::string& out, const nlohmann::json& value, int depth = 0) {
  using Type = nlohmann::json::value_t;
  if (value.is_structured() && depth == kJsonNestingLimit) return false;
  switch (value.type()) {
    case Type::null:
      out += "null";
      return true;
    case Type::boolean:
      out += value.get<bool>() ? "true" : "false";
      return true;
    case Type::number_integer:
      append_integer(out, value.get<std::int64_t>());
      return true;
    case Type::number_unsigned:
      append_integer(out, value.get<std::uint64_t>());
      return true;
    case Type::number_float: {
      // JSON has no text for NaN or infinity; writing null instead would change what is signed.
      if (!std::isfinite(value.get<double>())) return false;
      out += value.dump();
      return true;
    }
    case Type::string:
      return append_json_string(out, value.get_ref<const std::string&>());
    case Type::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        if (!append_value(out, element, depth + 1)) return false;
      }
      out.push_back(']');
      return true;
    }
    case Type::object: {
      // The document type keeps members in std::string order, which compares bytes as unsigned
      // char: exactly the UTF-8 byte order the canonical text needs.
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const nlohmann::json::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        if (!append_json_string(out, key)) return false;
        out.push_back(':');
        if (!append_value(out, member, depth + 1)) return false;
      }
      out.push_back('}');
      return true;
    }
    case Type::binary:
    case Type::discarded:
      return false;
  }
  return false;
}

}  // namespace

ProtocolResult<std::string> canonical_json(const nlohmann::json& value) {
  std::string text;
  if (!append_value(text, value)) return protocol_failure(ProtocolError::Kind::InvalidJson);
  return text;
}

}  // namespace qx_remote_protocol
