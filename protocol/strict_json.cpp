#include "protocol/strict_json.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <vector>

namespace qx_remote_protocol {

Result<nlohmann::json> parse_json_strict(std::string_view text) {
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
