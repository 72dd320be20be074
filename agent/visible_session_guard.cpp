/*
 * Ties the shared status to one scope, activating it in the constructor and clearing it in the
 * destructor, with the handle checked before each use.
 */
#include "agent/visible_session_guard.hpp"

namespace qx_remote_agent {

VisibleSessionGuard::VisibleSessionGuard(StatusHandle status, std::string_view session_id, bool input_granted)
    : status_(std::move(status)) {
  if (status_) status_->activate(session_id, input_granted);
}

VisibleSessionGuard::~VisibleSessionGuard() {
  if (status_) status_->clear();
}

bool VisibleSessionGuard::stop_requested() const {
  return status_ && status_->stop_requested();
}

}  // namespace qx_remote_agent
