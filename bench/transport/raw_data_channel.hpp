#pragma once

#include <memory>
#include <string>

#include "client_core/transport/peer_connection.hpp"

namespace qx_remote_bench {

// No TURN server listens there (the refused connection ends its gathering at once): host
// candidates carry the channel, as between two local ends.
qx_remote_client_core::transport::IceServer unreachable_turn_server();

// Two peer connections of the WebRTC stack used directly, without our wrapper, joined in this
// process by one data channel: the reference figure the wrapper is measured against. Opens in
// the constructor; blocking calls only.
class RawDataChannelPair {
 public:
  RawDataChannelPair();
  ~RawDataChannelPair();
  RawDataChannelPair(const RawDataChannelPair&) = delete;
  RawDataChannelPair& operator=(const RawDataChannelPair&) = delete;

  // Sends one text from the answering end once its send buffer has room.
  void send(const std::string& text);
  // The next text the offering end received.
  std::string receive();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qx_remote_bench
