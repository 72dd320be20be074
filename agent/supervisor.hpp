#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>

#include "client_core/session_status/visible_session_status.hpp"
#include "protocol/error.hpp"

namespace qx_remote_agent {

// Runs the target role until it fails: builds the production control-plane client and supervises
// consented sessions for the identity at `identity_path`.
boost::asio::awaitable<qx_remote_protocol::Status> supervise_target_production_with_status(
    std::filesystem::path identity_path, bool synthetic_capture,
    std::shared_ptr<qx_remote_client_core::session_status::VisibleSessionStatus> status);

}  // namespace qx_remote_agent
