#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "client_core/session_status/visible_session_status.hpp"
#include "protocol/error.hpp"

namespace qx_remote {

// Starts the detached thread "qx_remote-target-supervisor" that runs the target role for the life
// of the process. Fails only when the thread cannot be started; the thread reports its own
// failures as one "target_supervisor_fatal=" line on standard error.
qx_remote_protocol::Status start_target_supervisor_thread(
    std::optional<std::filesystem::path> identity, bool synthetic_capture,
    std::shared_ptr<qx_remote_client_core::session_status::VisibleSessionStatus> status);

}  // namespace qx_remote
