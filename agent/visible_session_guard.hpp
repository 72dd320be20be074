#pragma once

#include <memory>
#include <string_view>

#include "client_core/session_status/visible_session_status.hpp"

namespace qx_remote_agent {

// The session indicator: marks the shared status active for as long as it lives (the dashboard
// shows the ACTIVE banner, title and Stop button) and clears it when destroyed, whichever way the
// session ends. Without a status it does nothing and never reports a stop request.
class VisibleSessionGuard {
 public:
  using StatusHandle = std::shared_ptr<qx_remote_client_core::session_status::VisibleSessionStatus>;

  VisibleSessionGuard(StatusHandle status, std::string_view session_id, bool input_granted);
  ~VisibleSessionGuard();
  VisibleSessionGuard(const VisibleSessionGuard&) = delete;
  VisibleSessionGuard& operator=(const VisibleSessionGuard&) = delete;

  // The local user pressed Stop in the dashboard.
  bool stop_requested() const;

 private:
  StatusHandle status_;
};

}  // namespace qx_remote_agent
