#include "control_plane/session_relay.hpp"

#include <vector>

namespace qx_remote_control_plane {

namespace {
constexpr std::size_t index_of(SessionRelay::Side side) {
  return static_cast<std::size_t>(side);
}
constexpr std::size_t peer_of(SessionRelay::Side side) {
  return 1 - index_of(side);
}
}  // namespace

void SessionRelay::close_pair(Pair pair) {
  for (const auto& socket : pair) {
    if (socket) socket->close();
  }
}

void SessionRelay::join(const std::string& session_id, Side side,
                        const std::shared_ptr<MessageSink>& socket) {
  std::lock_guard lock(mutex_);
  Pair& pair = sessions_[session_id];
  pair[index_of(side)] = socket;
  if (!pair[0] || !pair[1]) return;
  // Queued under the lock (sending only queues): a side that has its "peer.ready" answers at once,
  // and `forward` must not queue that answer to the other side ahead of the other's "peer.ready",
  // which a side still waiting to open would discard.
  for (const auto& member : pair) member->send(R"({"type":"peer.ready"})");
}

bool SessionRelay::has_peer(std::string_view session_id, Side side) const {
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(session_id);
  return found != sessions_.end() && found->second[peer_of(side)] != nullptr;
}

bool SessionRelay::forward(std::string_view session_id, Side from, std::string text) {
  std::shared_ptr<MessageSink> peer;
  {
    std::lock_guard lock(mutex_);
    const auto found = sessions_.find(session_id);
    if (found == sessions_.end()) return false;
    peer = found->second[peer_of(from)];
  }
  if (!peer) return true;
  if (peer->send(std::move(text))) return true;
  // The peer is too slow to keep up: end the session rather than queue without limit.
  end(session_id);
  return false;
}

void SessionRelay::leave(std::string_view session_id, Side side, const MessageSink* socket) {
  Pair pair;
  {
    std::lock_guard lock(mutex_);
    const auto found = sessions_.find(session_id);
    if (found == sessions_.end() || found->second[index_of(side)].get() != socket) return;
    pair = std::move(found->second);
    sessions_.erase(found);
  }
  close_pair(std::move(pair));
}

void SessionRelay::end(std::string_view session_id) {
  Pair pair;
  {
    std::lock_guard lock(mutex_);
    const auto found = sessions_.find(session_id);
    if (found == sessions_.end()) return;
    pair = std::move(found->second);
    sessions_.erase(found);
  }
  close_pair(std::move(pair));
}

std::size_t SessionRelay::active() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

void SessionRelay::close_all() {
  std::vector<Pair> pairs;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, pair] : sessions_) pairs.push_back(std::move(pair));
    sessions_.clear();
  }
  for (auto& pair : pairs) close_pair(std::move(pair));
}

}  // namespace qx_remote_control_plane
