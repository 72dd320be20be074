#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "control_plane/message_sink.hpp"

namespace qx_remote_control_plane {

// The authenticated presence sockets, by device. A device may hold several; each gets every event.
class PresenceHub {
 public:
  void add(const std::string& device_id, const std::shared_ptr<MessageSink>& socket);
  void remove(const std::string& device_id, const MessageSink* socket);
  void notify(std::string_view device_id, const std::string& text);
  void close_device(std::string_view device_id);
  void close_all();
  // Lets go of every socket. Called once the server's threads have stopped: a socket whose peer never
  // finished the close handshake must go before the I/O context it was made on.
  void clear();

 private:
  // Copied out, so that no socket is called under the lock.
  std::vector<std::shared_ptr<MessageSink>> sockets_of(std::string_view device_id);

  std::mutex mutex_;
  std::multimap<std::string, std::shared_ptr<MessageSink>, std::less<>> sockets_;
};

}  // namespace qx_remote_control_plane
