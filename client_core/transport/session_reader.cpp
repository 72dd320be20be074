/*
 * Races reads of the session socket and the data channel, parking each outcome in that side's slot
 * until `take` empties it. Callers wait, ask which side is held, then take; one wait can fill both
 * slots. A stop is sent over the same two routes.
 */
#include "client_core/transport/session_reader.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

namespace qx_remote_client_core::transport {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using nlohmann::json;
using qx_remote_protocol::Result;
using qx_remote_protocol::Status;

namespace {

// Whether the coroutine was cancelled, as the losing side of a racing wait is: what its read
// returned then is the cancellation, not the state of the socket or the channel.
asio::awaitable<bool> was_cancelled() {
  const auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace

asio::awaitable<void> SessionReader::wait(std::chrono::steady_clock::duration limit) {
  if (holds_any()) co_return;
  if (auto* data_channel = channel()) {
    // The first read to finish cancels the other, and both have ended before this resumes. The
    // channel read has no limit of its own: the socket read ending at `limit` stops it.
    co_await (read_socket(limit) || read_channel(*data_channel));
  } else {
    co_await read_socket(limit);
  }
}

Result<json> SessionReader::take(MessageSource source) {
  auto& slot = source == MessageSource::Socket ? held_socket_ : held_channel_;
  Result<json> message = std::move(*slot);
  // A moved-from optional still has a value; without the reset `holds` would stay true and `wait`
  // would return at once.
  slot.reset();
  return message;
}

asio::awaitable<Status> SessionReader::send_stop(const json& stop, websocket::SendLimit socket_limit) {
  if (auto* data_channel = channel()) {
    (void)co_await data_channel->send_json(stop, websocket::SendLimit::within(channel_close_limit));
  }
  co_return co_await socket_.send(stop, std::move(socket_limit));
}

asio::awaitable<void> SessionReader::read_socket(std::chrono::steady_clock::duration limit) {
  auto next = co_await socket_.next_within(limit);
  if (!next) {
    if (!co_await was_cancelled()) held_socket_ = std::unexpected(std::move(next.error()));
  } else if (*next) {
    held_socket_ = std::move(**next);
  }
}

asio::awaitable<void> SessionReader::read_channel(WebRtcTransport& data_channel) {
  auto next = co_await data_channel.receive();
  // A message that arrived is kept even after cancellation; only an error is dropped then.
  if (next || !co_await was_cancelled()) held_channel_ = std::move(next);
}

}  // namespace qx_remote_client_core::transport
