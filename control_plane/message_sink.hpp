#pragma once

#include <string>

namespace qx_remote_control_plane {

// The sending half of one open WebSocket, callable from any thread. Sending only queues the text;
// the socket writes it in order on its own.
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // Queues one text message; false when the socket's queue budget is used up (slow consumer) or it
  // is closing, in which case the text is dropped.
  virtual bool send(std::string text) = 0;
  // Writes what is queued, then closes the socket.
  virtual void close() = 0;
};

}  // namespace qx_remote_control_plane
