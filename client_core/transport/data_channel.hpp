#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "client_core/websocket/send_limit.hpp"
#include "protocol/error.hpp"

namespace qx_remote_client_core::transport {

// What a data channel reports, in the order the stack reported it.
struct DataChannelEvent {
  enum class Kind { Open, Message, Error, Closing, Close };
  Kind kind;
  std::string data;     // the payload of a Message; for an Error this end raised, why
  bool binary = false;  // a Message that arrived as binary
};

// One WebRTC data channel. The stack's callbacks only queue events here (they never block);
// events and sends are awaited on the Asio executor the channel was made for. The stack hands over
// every message it receives and offers no way to pause the peer, so the bytes queued here are
// bounded: a message beyond the bound ends the channel with an Error that says so.
class DataChannel {
 public:
  class Impl;
  explicit DataChannel(std::unique_ptr<Impl> impl);
  ~DataChannel();
  DataChannel(const DataChannel&) = delete;
  DataChannel& operator=(const DataChannel&) = delete;

  std::string label() const;
  // The next event; empty once the stream has ended (after Close or Error).
  boost::asio::awaitable<std::optional<DataChannelEvent>> next_event();
  // Sends one text message once the channel's send buffer has room for it, so that a burst of
  // large messages never overflows the stack's queue (which would close the channel). A buffer that
  // does not drain before the limit is reached (a peer that stopped taking data) fails the send.
  boost::asio::awaitable<qx_remote_protocol::Status> send_text(std::string text, websocket::SendLimit limit);
  std::uint64_t buffered_amount() const;
  // Starts the closing handshake; the Close event follows.
  void close();

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qx_remote_client_core::transport
