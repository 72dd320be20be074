#include "controller/desktop/dashboard.hpp"

namespace qx_remote_controller::desktop {

qx_remote_protocol::Status run(
    qx_remote_client_core::api::ApiClient /*api*/, const std::filesystem::path& /*identity_path*/,
    std::shared_ptr<qx_remote_client_core::session_status::VisibleSessionStatus> /*status*/) {
  return qx_remote_protocol::fail("this build has no dashboard yet");
}

}  // namespace qx_remote_controller::desktop
