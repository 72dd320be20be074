/*
 * Shares the state of one session between threads through three atomic flags and a label guarded
 * by a mutex. A stop request is a flag that request_stop raises and stop_requested reports, until
 * the next activate or clear resets it.
 */
#include "client_core/session_status/visible_session_status.hpp"

namespace qx_remote_client_core::session_status {

std::string utf8_prefix(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t taken = 0; end < text.size(); ++end) {
    // A byte that is not a continuation byte (10xxxxxx) starts the next character.
    const bool starts_character = (static_cast<unsigned char>(text[end]) & 0xC0) != 0x80;
    // For a count of 2 and the text aéb, a and the first byte of é are counted, the second byte of
    // é is passed over, and b breaks the loop with end at 3.
    if (starts_character && taken++ == count) break;
  }
  return std::string(text.substr(0, end));
}

void VisibleSessionStatus::activate(std::string_view session_id, bool input_granted) {
  std::string label = utf8_prefix(session_id, label_length);
  {
    std::lock_guard lock(label_mutex_);
    session_label_ = std::move(label);
  }
  input_allowed_.store(input_granted, std::memory_order_release);
  stop_requested_.store(false, std::memory_order_release);
  active_.store(true, std::memory_order_release);
}

void VisibleSessionStatus::clear() {
  active_.store(false, std::memory_order_release);
  stop_requested_.store(false, std::memory_order_release);
  input_allowed_.store(false, std::memory_order_release);
  std::lock_guard lock(label_mutex_);
  session_label_.reset();
}

VisibleSessionSnapshot VisibleSessionStatus::snapshot() const {
  VisibleSessionSnapshot result;
  result.active = active_.load(std::memory_order_acquire);
  // A clear that runs between the load above and this lock gives a snapshot with active true and
  // no label.
  std::lock_guard lock(label_mutex_);
  result.session_label = session_label_;
  result.input_allowed = input_allowed_.load(std::memory_order_acquire);
  return result;
}

bool VisibleSessionStatus::request_stop() {
  if (!active_.load(std::memory_order_acquire)) return false;
  stop_requested_.store(true, std::memory_order_release);
  return true;
}

}  // namespace qx_remote_client_core::session_status
