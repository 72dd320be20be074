#include "client_core/transport/webrtc_transport.hpp"

#include "client_core/transport/sdp_message_size.hpp"

namespace qx_remote_client_core::transport {

namespace asio = boost::asio;
using qx_remote_protocol::Error;
using qx_remote_protocol::fail;
using qx_remote_protocol::Result;
using qx_remote_protocol::Status;

WebRtcTransport::WebRtcTransport(std::shared_ptr<PeerConnection> peer_connection,
                                 std::shared_ptr<DataChannel> data_channel,
                                 std::shared_ptr<InboundQueue> inbound)
    : peer_connection_(std::move(peer_connection)),
      data_channel_(std::move(data_channel)),
      inbound_(std::move(inbound)) {}

WebRtcTransport::~WebRtcTransport() {
  close();
}

void WebRtcTransport::close() {
  // A moved-from transport holds nothing.
  if (inbound_) inbound_->close_reader();
  if (data_channel_) data_channel_->close();
  if (peer_connection_) peer_connection_->close();
}

asio::awaitable<Status> WebRtcTransport::send_json(const nlohmann::json& message) {
  std::string text = message.dump();
  if (text.size() > session_message_limit) {
    co_return fail("WebRTC data-channel message exceeds the 1 MiB session limit");
  }
  auto sent = co_await data_channel_->send_text(std::move(text));
  if (!sent) co_return fail("WebRTC data-channel send failed", std::move(sent.error()));
  co_return Status{};
}

namespace {

Result<nlohmann::json> parse_message(const std::string& text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& error) {
    return fail("invalid WebRTC data-channel JSON", Error(error.what()));
  }
}

}  // namespace

asio::awaitable<Result<nlohmann::json>> WebRtcTransport::receive() {
  auto text = co_await inbound_->pop();
  if (!text) co_return fail("WebRTC data channel closed");
  co_return parse_message(*text);
}

asio::awaitable<ConnectivityTelemetry> WebRtcTransport::connectivity_telemetry() {
  co_return webrtc_telemetry(co_await peer_connection_->statistics());
}

}  // namespace qx_remote_client_core::transport
