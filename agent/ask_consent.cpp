#include "agent/ask_consent.hpp"

#include "agent/log_line.hpp"

namespace qx_remote_agent {

ConsentOutcome ask_consent(std::string_view display_name, std::string_view device_id, bool input_requested,
                           const qx_remote_protocol::Status& control) {
  using desktop_ui::ControlOffer;
  ControlOffer offer = ControlOffer::NotAsked;
  if (input_requested) {
    // Control is offered only where it can be given; otherwise the user is asked about viewing.
    if (!control) log_error("remote_input_unavailable=" + control.error().to_string());
    offer = control ? ControlOffer::Offered : ControlOffer::Unavailable;
  }
  return desktop_ui::ask_consent(display_name, device_id, offer);
}

}  // namespace qx_remote_agent
