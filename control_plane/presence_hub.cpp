/*
 * Tracks the open presence sockets by device and passes messages and closes on to them. Socket
 * calls are made on copied shared pointers after the mutex is released, so a socket that calls
 * remove in response does not deadlock, and one removed meanwhile lives until the loop ends.
 */
#include "control_plane/presence_hub.hpp"

namespace qx_remote_control_plane {

void PresenceHub::add(const std::string& device_id, const std::shared_ptr<MessageSink>& socket) {
  std::lock_guard lock(mutex_);
  sockets_.emplace(device_id, socket);
}

void PresenceHub::remove(const std::string& device_id, const MessageSink* socket) {
  std::lock_guard lock(mutex_);
  auto [first, last] = sockets_.equal_range(device_id);
  // Matched by pointer, as the device may hold other sockets; an unknown one changes nothing.
  for (auto it = first; it != last; ++it) {
    if (it->second.get() == socket) {
      sockets_.erase(it);
      return;
    }
  }
}

std::vector<std::shared_ptr<MessageSink>> PresenceHub::sockets_of(std::string_view device_id) {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<MessageSink>> found;
  auto [first, last] = sockets_.equal_range(device_id);
  for (auto it = first; it != last; ++it) found.push_back(it->second);
  return found;
}

void PresenceHub::notify(std::string_view device_id, const std::string& text) {
  for (const auto& socket : sockets_of(device_id)) socket->send(text);
}

void PresenceHub::close_device(std::string_view device_id) {
  for (const auto& socket : sockets_of(device_id)) socket->close();
}

void PresenceHub::close_all() {
  std::vector<std::shared_ptr<MessageSink>> targets;
  {
    std::lock_guard lock(mutex_);
    for (auto& [device, socket] : sockets_) targets.push_back(socket);
  }
  for (const auto& socket : targets) socket->close();
}

void PresenceHub::clear() {
  // Declared outside the locked block, so the sockets it releases are destroyed after the mutex is
  // free.
  std::multimap<std::string, std::shared_ptr<MessageSink>, std::less<>> released;
  {
    std::lock_guard lock(mutex_);
    released.swap(sockets_);
  }
}

}  // namespace qx_remote_control_plane
