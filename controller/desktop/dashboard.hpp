#pragma once

#include <filesystem>
#include <memory>

#include "client_core/api/api_client.hpp"
#include "client_core/session_status/visible_session_status.hpp"
#include "protocol/error.hpp"

namespace qx_remote_controller::desktop {

// Runs the dashboard on the calling thread; returns when its window has closed, or an error when
// it could not start.
qx_remote_protocol::Status run(
    qx_remote_client_core::api::ApiClient api, const std::filesystem::path& identity_path,
    std::shared_ptr<qx_remote_client_core::session_status::VisibleSessionStatus> status);

}  // namespace qx_remote_controller::desktop
