#include "protocol/strict_json.hpp"

#include <simdjson.h>
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <vector>

namespace qx_remote_protocol {
namespace {

// Converts what the SIMD parser read; false where the reference parser must decide instead.
bool convert(simdjson::dom::element element, nlohmann::json& out) {
  using Type = simdjson::dom::element_type;
  switch (element.type()) {
    case Type::ARRAY: {
      out = nlohmann::json::array();
      auto& array = out.get_ref<nlohmann::json::array_t&>();
      const simdjson::dom::array children = element.get_array().value_unsafe();
      for (const simdjson::dom::element child : children) {
        if (!convert(child, array.emplace_back())) return false;
      }
      return true;
    }
    case Type::OBJECT: {
      out = nlohmann::json::object();
      auto& object = out.get_ref<nlohmann::json::object_t&>();
      const simdjson::dom::object members = element.get_object().value_unsafe();
      for (const simdjson::dom::key_value_pair member : members) {
        const auto [slot, inserted] = object.try_emplace(std::string(member.key));
        if (!inserted || !convert(member.value, slot->second)) return false;
      }
      return true;
    }
    case Type::INT64: {
      // The document type keeps non-negative integers unsigned.
      const std::int64_t value = element.get_int64().value_unsafe();
      if (value >= 0) {
        out = static_cast<std::uint64_t>(value);
      } else {
        out = value;
      }
      return true;
    }
    case Type::UINT64:
      out = element.get_uint64().value_unsafe();
      return true;
    case Type::DOUBLE: {
      // "-0" is an integer zero for the document type but a negative zero here.
      const double value = element.get_double().value_unsafe();
      if (value == 0 && std::signbit(value)) return false;
      out = value;
      return true;
    }
    case Type::STRING:
      out = std::string(element.get_string().value_unsafe());
      return true;
    case Type::BOOL:
      out = element.get_bool().value_unsafe();
      return true;
    case Type::NULL_VALUE:
      out = nullptr;
      return true;
  }
  return false;
}

}  // namespace

Result<nlohmann::json> parse_json_strict(std::string_view text) {
  // One parser and one padded copy of the text per thread, reused from frame to frame.
  thread_local simdjson::dom::parser parser;
  thread_local std::vector<char> padded;
  if (padded.size() < text.size() + simdjson::SIMDJSON_PADDING)
    padded.resize(text.size() + simdjson::SIMDJSON_PADDING);
  std::copy(text.begin(), text.end(), padded.begin());
  simdjson::dom::element root;
  nlohmann::json value;
  if (parser.parse(padded.data(), text.size(), false).get(root) == simdjson::SUCCESS &&
      convert(root, value)) {
    return value;
  }
  return parse_json_strict_reference(text);
}

Result<nlohmann::json> parse_json_strict_reference(std::string_view text) {
  using Event = nlohmann::json::parse_event_t;
  std::vector<std::set<std::string>> open_objects;
  std::optional<std::string> repeated;
  const auto track_members = [&](int, Event event, nlohmann::json& parsed) {
    switch (event) {
      case Event::object_start:
        open_objects.emplace_back();
        break;
      case Event::object_end:
        open_objects.pop_back();
        break;
      case Event::key:
        if (!open_objects.back().insert(parsed.get<std::string>()).second && !repeated) {
          repeated = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    return true;
  };
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text.begin(), text.end(), track_members);
  } catch (const nlohmann::json::exception& error) {
    return fail("invalid JSON", Error(error.what()));
  }
  if (repeated) return fail("invalid JSON", Error("repeated member \"" + *repeated + "\""));
  return value;
}

}  // namespace qx_remote_protocol
