#pragma once

#include <atomic>
#include <filesystem>

#include "client_core/api/api_client.hpp"
#include "controller/desktop/command.hpp"
#include "controller/desktop/event.hpp"
#include "controller/desktop/worker/controller_session.hpp"
#include "protocol/error.hpp"

namespace qx_remote_controller::desktop {

// The body of the dashboard's network thread: loads (or creates) the identity, then executes the
// window's commands one after another until the command channel closes. Every failure becomes an
// `ErrorText` event; the loop goes on with the next command. `ConnectTarget` runs a whole controller
// session with `settings` (the defaults outside tests).
void network_worker(qx_remote_client_core::api::ApiClient api, std::filesystem::path identity_path,
                    CommandReceiver commands, EventSender events, std::atomic<bool>& cancel,
                    ControllerSessionSettings settings = {});

}  // namespace qx_remote_controller::desktop
