/*
 * Chains two API calls in one coroutine and sends the second one's result as an event; the first
 * step that fails supplies the returned status and skips the rest.
 */
#include "controller/desktop/worker/refresh.hpp"

#include "client_core/api/operations.hpp"

namespace qx_remote_controller::desktop {

namespace api = qx_remote_client_core::api;

boost::asio::awaitable<qx_remote_protocol::Status> refresh(
    const api::ApiClient& client, const qx_remote_client_core::store::DeviceRecord& record,
    const EventSender& events) {
  if (auto beat = co_await api::heartbeat(client, record); !beat) co_return beat;
  auto book = co_await api::address_book(client, record);
  if (!book) co_return std::unexpected(book.error());
  co_return events.send(event::AddressBookLoaded{std::move(*book)});
}

}  // namespace qx_remote_controller::desktop
