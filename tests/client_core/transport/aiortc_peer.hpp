#pragma once

#include <cstddef>
#include <string>

#include "client_core/transport/signal_connection.hpp"
#include "tests/support/spawned_process.hpp"

namespace qx_remote_test {

// The far end of a session played by a second WebRTC implementation (aiortc_peer.py in a child
// process). Its standard input and output carry the session socket's messages as JSON lines, so
// our negotiation talks to it as to any session socket. Started in the caller's network namespace;
// stopped by process id when released.
class AiortcPeer : public qx_remote_client_core::transport::SignalConnection {
 public:
  // The peer offers (and creates the data channel) when `offers` is true, else it answers.
  explicit AiortcPeer(bool offers);

  boost::asio::awaitable<qx_remote_protocol::Result<nlohmann::json>> next() override;
  // A pipe write to the peer's process: never waits, so the limit is never reached.
  boost::asio::awaitable<qx_remote_protocol::Status> send(
      nlohmann::json message,
      qx_remote_client_core::websocket::SendLimit limit = qx_remote_client_core::websocket::SendLimit::within(
          qx_remote_client_core::websocket::default_send_limit)) override;
  // The SDP of the last description the peer sent.
  const std::string& description_sdp() const { return description_sdp_; }
  // What the peer wrote on standard error, to explain a failure.
  std::string diagnostics() const { return process_.standard_error(); }

 private:
  SpawnedProcess process_;
  std::size_t lines_read_ = 0;
  std::string description_sdp_;
};

}  // namespace qx_remote_test
