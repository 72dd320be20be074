#include "agent/supervisor.hpp"

namespace qx_remote_agent {

boost::asio::awaitable<qx_remote_protocol::Status> supervise_target_production_with_status(
    std::filesystem::path /*identity_path*/, bool /*synthetic_capture*/,
    std::shared_ptr<qx_remote_client_core::session_status::VisibleSessionStatus> /*status*/) {
  co_return qx_remote_protocol::fail("this build has no target agent yet");
}

}  // namespace qx_remote_agent
