#pragma once

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "control_plane/message_sink.hpp"

namespace qx_remote_control_plane {

// Pairs the two session sockets of each session and passes every text of one side to the other,
// unchanged and in order. It never looks inside: frames and input stay end-to-end encrypted.
class SessionRelay {
 public:
  enum class Side { Controller = 0, Target = 1 };

  // Registers one side's socket; once both are there each receives {"type":"peer.ready"}.
  void join(const std::string& session_id, Side side, const std::shared_ptr<MessageSink>& socket);
  bool has_peer(std::string_view session_id, Side side) const;
  // Sessions with at least one socket joined.
  std::size_t active() const;
  // Passes a text to the other side (dropped while that side has not joined). False when the session
  // is over for this socket, for example because the peer could not keep up and the session was ended.
  bool forward(std::string_view session_id, Side from, std::string text);
  // A socket went away: its peer is closed too.
  void leave(std::string_view session_id, Side side, const MessageSink* socket);
  // Closes both sockets of a session.
  void end(std::string_view session_id);
  void close_all();

 private:
  using Pair = std::array<std::shared_ptr<MessageSink>, 2>;
  void close_pair(Pair pair);

  mutable std::mutex mutex_;
  std::map<std::string, Pair, std::less<>> sessions_;
};

}  // namespace qx_remote_control_plane
