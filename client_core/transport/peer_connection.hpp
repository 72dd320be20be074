#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "client_core/transport/data_channel.hpp"
#include "client_core/transport/handler.hpp"
#include "client_core/transport/session_description.hpp"
#include "protocol/error.hpp"

namespace qx_remote_client_core::transport {

// The one ICE server of a session: the TURN server the control plane issued.
struct IceServer {
  std::vector<std::string> urls;
  std::string username;
  std::string credential;
};

struct PeerConnectionSettings {
  IceServer ice_server;
  // Gather relayed candidates only; tests use it to prove the TURN path.
  bool relay_only = false;
};

// A WebRTC peer connection behind our own interface: the rest of the program never sees the
// stack's types. Closed and released when the last handle goes away.
class PeerConnection {
 public:
  class Impl;
  explicit PeerConnection(std::unique_ptr<Impl> impl);
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  static qx_remote_protocol::Result<std::shared_ptr<PeerConnection>> create(
      boost::asio::any_io_executor executor, const PeerConnectionSettings& settings, Handler handler);

  qx_remote_protocol::Result<std::shared_ptr<DataChannel>> create_data_channel(const std::string& label);
  boost::asio::awaitable<qx_remote_protocol::Result<SessionDescription>> create_offer();
  boost::asio::awaitable<qx_remote_protocol::Result<SessionDescription>> create_answer();
  // The local description always announces our 1 MiB message size to the peer.
  boost::asio::awaitable<qx_remote_protocol::Status> set_local_description(
      const SessionDescription& description);
  boost::asio::awaitable<qx_remote_protocol::Status> set_remote_description(
      const SessionDescription& description);
  // The current local description with every candidate gathered so far.
  std::optional<SessionDescription> local_description() const;
  // The largest message the peer accepts, as the stack agreed it with the peer's description once
  // the connection is up; nothing when the stack does not know it or the peer set no limit.
  std::optional<std::uint64_t> peer_message_limit() const;
  // The standard statistics report: an array of stats objects in the stack's order, each with its
  // "id", "type" and the members the stack filled (non-finite numbers kept as they are).
  boost::asio::awaitable<nlohmann::json> statistics();
  void close();

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qx_remote_client_core::transport
