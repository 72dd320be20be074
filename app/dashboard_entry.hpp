#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "client_core/api/api_client.hpp"
#include "client_core/session_status/visible_session_status.hpp"
#include "protocol/error.hpp"

namespace qx_remote {

// The dashboard with the production control-plane client; returns when its window has closed.
qx_remote_protocol::Status run_dashboard_production_with_status(
    std::optional<std::filesystem::path> identity,
    std::shared_ptr<qx_remote_client_core::session_status::VisibleSessionStatus> status);

// The dashboard with any control-plane client; discovers the identity path unless one is given.
qx_remote_protocol::Status run_dashboard_with_api(
    qx_remote_client_core::api::ApiClient api, std::optional<std::filesystem::path> identity,
    std::shared_ptr<qx_remote_client_core::session_status::VisibleSessionStatus> status);

}  // namespace qx_remote
