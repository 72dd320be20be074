#pragma once

#include <string_view>

#include "agent/desktop_ui/consent_dialog.hpp"
#include "protocol/error.hpp"

namespace qx_remote_agent {

// Asks the local user about one session request and blocks until answered. A request for input
// offers control only when `control` is success, that is when this device can apply input to the
// screen it shows, and says why not on standard error otherwise. Never fails: a dialog that cannot be
// shown or is dismissed is a refusal.
ConsentOutcome ask_consent(std::string_view display_name, std::string_view device_id, bool input_requested,
                           const qx_remote_protocol::Status& control = {});

}  // namespace qx_remote_agent
