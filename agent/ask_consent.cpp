#include "agent/ask_consent.hpp"

namespace qx_remote_agent {

ConsentOutcome ask_consent(std::string_view display_name, std::string_view device_id, bool input_requested) {
  return desktop_ui::ask_consent(display_name, device_id, input_requested);
}

}  // namespace qx_remote_agent
