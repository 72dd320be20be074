/*
 * Carries JSON messages over a WebRTC data channel: a send writes the message to text, measures it
 * and hands it to the channel, while a receive parses the next text from the inbound queue. The
 * transport holds the peer connection, channel and queue through pointers that a move empties, so
 * only the closing methods tolerate a moved-from object; sending and receiving need a live one.
 */
#include "client_core/transport/webrtc_transport.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "client_core/transport/sdp_message_size.hpp"
#include "protocol/canonical_json.hpp"
#include "protocol/strict_json.hpp"

namespace qx_remote_client_core::transport {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using qx_remote_protocol::fail;
using qx_remote_protocol::Result;
using qx_remote_protocol::Status;

// Members are initialised in the order they are declared, so the limit is read from
// `peer_connection_`, already set, and not from the parameter, which has been moved out. Without a
// connection, or when it states no limit, the session limit applies.
WebRtcTransport::WebRtcTransport(std::shared_ptr<PeerConnection> peer_connection,
                                 std::shared_ptr<DataChannel> data_channel,
                                 std::shared_ptr<InboundQueue> inbound)
    : peer_connection_(std::move(peer_connection)),
      data_channel_(std::move(data_channel)),
      inbound_(std::move(inbound)),
      peer_message_limit_(peer_connection_
                              ? peer_connection_->peer_message_limit().value_or(session_message_limit)
                              : session_message_limit) {}

WebRtcTransport::~WebRtcTransport() {
  // `close` can run more than once on the same object: from a caller, from close_after_sent and
  // again here.
  close();
}

void WebRtcTransport::close() {
  // A moved-from transport holds nothing.
  if (inbound_) inbound_->close_reader();
  if (data_channel_) data_channel_->close();
  if (peer_connection_) peer_connection_->close();
}

asio::awaitable<void> WebRtcTransport::close_after_sent(std::chrono::milliseconds limit) {
  if (!data_channel_) co_return;
  data_channel_->close();
  // The pump ends the inbound queue when the channel reports its end.
  auto read_to_end = [](std::shared_ptr<InboundQueue> inbound) -> asio::awaitable<void> {
    while (co_await inbound->pop()) {
    }
  };
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // Whichever ends first cancels the other. `as_tuple` gives the timer's cancellation as a value,
  // where plain `use_awaitable` would throw.
  co_await (read_to_end(inbound_) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  close();
}

asio::awaitable<Status> WebRtcTransport::send_json(const nlohmann::json& message,
                                                   websocket::SendLimit limit) {
  // The same sorted compact text the document type would write, without its per-character writer:
  // a frame message is close to 1 MB.
  auto text = qx_remote_protocol::canonical_json(message);
  if (!text) co_return fail("WebRTC data-channel message cannot be written", text.error().to_error());
  // The bound is inclusive and counts the written text: a size of 1048576 passes, 1048577 fails.
  // Checking before the send keeps an oversized text from reaching the channel.
  if (text->size() > session_message_limit) {
    co_return fail("WebRTC data-channel message exceeds the 1 MiB session limit");
  }
  // With a peer limit of 262144, a text of 300000 bytes passes the check above and fails here.
  if (text->size() > peer_message_limit_) {
    co_return fail("WebRTC data-channel message exceeds the peer's message size limit");
  }
  auto sent = co_await data_channel_->send_text(std::move(*text), std::move(limit));
  if (!sent) co_return fail("WebRTC data-channel send failed", std::move(sent.error()));
  co_return Status{};
}

std::uint64_t WebRtcTransport::buffered_amount() const {
  return data_channel_->buffered_amount();
}

asio::awaitable<Result<nlohmann::json>> WebRtcTransport::receive() {
  auto text = co_await inbound_->pop();
  if (!text) {
    // The outer text is the same however the channel ended; a recorded cause is attached beneath
    // it.
    if (inbound_->end_cause().empty()) co_return fail("WebRTC data channel closed");
    co_return fail("WebRTC data channel closed", qx_remote_protocol::Error(inbound_->end_cause()));
  }
  // Strict: a message that repeats a member could be read differently by another reader.
  auto message = qx_remote_protocol::parse_json_strict(*text);
  if (!message) co_return fail("invalid WebRTC data-channel JSON", std::move(message.error()));
  co_return std::move(*message);
}

asio::awaitable<ConnectivityTelemetry> WebRtcTransport::connectivity_telemetry() {
  co_return webrtc_telemetry(co_await peer_connection_->statistics());
}

}  // namespace qx_remote_client_core::transport
