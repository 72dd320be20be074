#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qx_remote_client_core::session_status {

// What the dashboard draws: a copy that refers to nothing inside the status.
struct VisibleSessionSnapshot {
  std::optional<std::string> session_label;
  bool active = false;
  bool input_allowed = false;
};

// The live state that the target role and the dashboard of one process share: whether this screen
// is being shared, with what label and mode, and whether the local user asked to stop.
// Writers publish the label before setting `active` and drop `active` before removing the label,
// so a reader that sees `active` false can ignore the label.
class VisibleSessionStatus {
 public:
  static constexpr std::size_t label_length = 8;  // Unicode scalar values, not bytes

  void activate(std::string_view session_id, bool input_granted);
  void clear();
  VisibleSessionSnapshot snapshot() const;
  // Records the request only while a session is active, so it can never end a later session.
  bool request_stop();
  bool stop_requested() const { return stop_requested_.load(std::memory_order_acquire); }

 private:
  mutable std::mutex label_mutex_;
  std::optional<std::string> session_label_;
  std::atomic<bool> active_{false};
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> input_allowed_{false};
};

// The first `count` Unicode scalar values of UTF-8 text (the whole text when shorter); never
// cuts inside a character.
std::string utf8_prefix(std::string_view text, std::size_t count);

}  // namespace qx_remote_client_core::session_status
