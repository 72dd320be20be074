#pragma once

#include <boost/asio/awaitable.hpp>

#include "client_core/api/api_client.hpp"
#include "client_core/store/device_record.hpp"
#include "controller/desktop/event.hpp"
#include "protocol/error.hpp"

namespace qx_remote_controller::desktop {

// Heartbeat, then the address book as an `AddressBookLoaded` event. A failed heartbeat ends it
// before the address book is asked for.
boost::asio::awaitable<qx_remote_protocol::Status> refresh(
    const qx_remote_client_core::api::ApiClient& api,
    const qx_remote_client_core::store::DeviceRecord& record, const EventSender& events);

}  // namespace qx_remote_controller::desktop
