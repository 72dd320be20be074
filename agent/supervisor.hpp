#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "agent/run_visible_session.hpp"
#include "client_core/api/api_client.hpp"
#include "client_core/session_status/visible_session_status.hpp"
#include "protocol/error.hpp"

namespace qx_remote_agent {

// The supervisor's fixed pauses: no growth and no jitter, so a device that is set up later, or a
// control plane that comes back, is picked up within one pause.
struct SupervisorPauses {
  std::chrono::milliseconds identity_wait{2000};   // no usable identity yet (silent)
  std::chrono::milliseconds legal_retry{3000};     // the legal acceptance call failed
  std::chrono::milliseconds poll_interval{2000};   // between two polls of the pending sessions
  std::chrono::milliseconds listener_retry{3000};  // the poll loop failed
};

// Runs the target role until it fails: builds the production control-plane client and supervises
// consented sessions for the identity at `identity_path`. Its only result is the client's
// construction error.
boost::asio::awaitable<qx_remote_protocol::Status> supervise_target_production_with_status(
    std::filesystem::path identity_path, bool synthetic_capture,
    std::shared_ptr<qx_remote_client_core::session_status::VisibleSessionStatus> status);

// Never returns: waits silently for a registered identity that accepted the current legal terms,
// sends the legal acceptance, then polls the pending sessions (with a heartbeat) and asks the local
// user about each request, one at a time; accepted sessions run to their end and are always ended
// at the control plane. Every failure is logged on standard error and followed by a fixed pause
// and a fresh start from the identity. Tests shorten the pauses and the session's limits.
boost::asio::awaitable<void> supervise_target_internal(
    qx_remote_client_core::api::ApiClient api, std::filesystem::path identity_path, bool synthetic_capture,
    std::shared_ptr<qx_remote_client_core::session_status::VisibleSessionStatus> status,
    SupervisorPauses pauses = {}, VisibleSessionSettings session_settings = {});

}  // namespace qx_remote_agent
