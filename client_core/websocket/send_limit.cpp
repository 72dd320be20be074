#include "client_core/websocket/send_limit.hpp"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qx_remote_client_core::websocket {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// The stop request is a flag set by another thread; this is how late a waiting send may notice it.
constexpr std::chrono::milliseconds stop_polling_slice{50};
// The stop ends only a send that has waited this long: a send that is merely slow (a large frame on a
// busy route) finishes, so that the stop message can still follow it and the peer sees an orderly
// end. Cutting a send short closes its socket.
constexpr std::chrono::seconds stuck_send_grace{1};

}  // namespace

SendLimit SendLimit::within(Clock::duration limit, std::function<bool()> stop) {
  return SendLimit{Clock::now() + limit, std::move(stop)};
}

asio::awaitable<std::optional<qx_remote_protocol::Error>> until_send_limit(SendLimit limit) {
  asio::steady_timer slice(co_await asio::this_coro::executor);
  const auto stuck_from = Clock::now() + stuck_send_grace;
  for (;;) {
    slice.expires_at(std::min(limit.deadline, Clock::now() + stop_polling_slice));
    auto [cancelled] = co_await slice.async_wait(asio::as_tuple(asio::use_awaitable));
    // Cancelled also when the slice had already passed: the send finished in the same moment.
    const auto state = co_await asio::this_coro::cancellation_state;
    if (cancelled || state.cancelled() != asio::cancellation_type::none) co_return std::nullopt;
    if (limit.stop_requested && Clock::now() >= stuck_from && limit.stop_requested()) {
      co_return qx_remote_protocol::Error("send abandoned for the local stop");
    }
    if (Clock::now() >= limit.deadline) {
      co_return qx_remote_protocol::Error("peer did not take the message within the send limit");
    }
  }
}

}  // namespace qx_remote_client_core::websocket
