#pragma once

#include <atomic>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "client_core/api/api_client.hpp"
#include "client_core/api/records.hpp"
#include "client_core/store/device_record.hpp"
#include "controller/desktop/event.hpp"
#include "protocol/error.hpp"

namespace qx_remote_controller::desktop {

// What the target's consent hands the controller: its ticket to the session socket, the TURN
// server of the session and whether input was granted.
struct ConsentGiven {
  std::string session_id;
  std::string ticket;
  qx_remote_client_core::api::TurnCredential turn;
  bool input_granted = false;
};

// Opens and authenticates the presence socket, asks for the session, tells the window that it
// waits, and waits (in 400 ms slices that look at `cancel`) until the consent deadline for the
// target's answer to this very session.
boost::asio::awaitable<qx_remote_protocol::Result<ConsentGiven>> request_consent(
    const qx_remote_client_core::api::ApiClient& api,
    const qx_remote_client_core::store::DeviceRecord& record, const std::string& target_id,
    bool input_requested, const EventSender& events, const std::atomic<bool>& cancel);

}  // namespace qx_remote_controller::desktop
