#pragma once

#include <string_view>

#include "agent/desktop_ui/consent_dialog.hpp"

namespace qx_remote_agent {

// Asks the local user about one session request and blocks until answered. A request for input
// offers control only when this desktop can take it (and says why not on standard error otherwise).
// Never fails: a dialog that cannot be shown or is dismissed is a refusal.
ConsentOutcome ask_consent(std::string_view display_name, std::string_view device_id, bool input_requested);

}  // namespace qx_remote_agent
