#pragma once

#include <atomic>
#include <memory>

#include "client_core/session_status/visible_session_status.hpp"
#include "controller/desktop/command.hpp"
#include "controller/desktop/event.hpp"
#include "protocol/error.hpp"

namespace qx_remote_controller::desktop {

// Opens the dashboard window on the calling thread and runs it until the user closes it; an
// error when the window cannot be created (no display, no OpenGL 3.3).
qx_remote_protocol::Status run_window(
    CommandSender commands, EventReceiver events, std::shared_ptr<std::atomic<bool>> cancel,
    std::shared_ptr<qx_remote_client_core::session_status::VisibleSessionStatus> status);

}  // namespace qx_remote_controller::desktop
