/*
 * Captures what the program writes to std::cout and std::cerr, and lets a test wait for certain
 * output. While the object lives, both streams write into its own buffers, which append under one
 * shared mutex and then wake the waiters. Waiters test their condition on both texts under that
 * same mutex.
 */
#include "tests/support/recorded_streams.hpp"

#include <iostream>
#include <thread>

namespace qx_remote_test {

// rdbuf installs the new buffer and returns the earlier one, kept for the destructor.
RecordedStreams::RecordedStreams()
    : earlier_out_(std::cout.rdbuf(&out_)), earlier_err_(std::cerr.rdbuf(&err_)) {}

// The streams outlive this object, so they must get their earlier buffers back before its own are
// gone.
RecordedStreams::~RecordedStreams() {
  std::cout.rdbuf(earlier_out_);
  std::cerr.rdbuf(earlier_err_);
}

RecordedStreams::Buffer::int_type RecordedStreams::Buffer::overflow(int_type character) {
  // An end-of-file argument brings no character to store; not_eof returns a value that means
  // success.
  if (traits_type::eq_int_type(character, traits_type::eof())) return traits_type::not_eof(character);
  const char one = traits_type::to_char_type(character);
  xsputn(&one, 1);
  return character;
}

std::streamsize RecordedStreams::Buffer::xsputn(const char* characters, std::streamsize count) {
  {
    std::lock_guard lock(owner_.mutex_);
    text.append(characters, static_cast<std::size_t>(count));
  }
  // Notifies after the lock is released, so a woken waiter can take the mutex at once.
  owner_.changed_.notify_all();
  return count;
}

std::string RecordedStreams::out() const {
  std::lock_guard lock(mutex_);
  return out_.text;
}

std::string RecordedStreams::err() const {
  std::lock_guard lock(mutex_);
  return err_.text;
}

bool RecordedStreams::wait_for(const Condition& condition, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The condition runs with the mutex held: it must use the texts passed to it and not call out()
  // or err(), which lock the same mutex.
  return changed_.wait_for(lock, limit, [&] { return condition(out_.text, err_.text); });
}

bool RecordedStreams::wait_for_out(const std::string& text, std::chrono::milliseconds limit,
                                   std::size_t count) const {
  return wait_for([&](const std::string& out, const std::string&) { return occurrences(out, text) >= count; },
                  limit);
}

bool RecordedStreams::wait_for_err(const std::string& text, std::chrono::milliseconds limit,
                                   std::size_t count) const {
  return wait_for([&](const std::string&, const std::string& err) { return occurrences(err, text) >= count; },
                  limit);
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline, so it runs at least once, even with a limit of
  // zero, and once more after the last sleep.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::size_t occurrences(const std::string& haystack, const std::string& text) {
  std::size_t found = 0;
  // Matches do not overlap: "aa" is found once in "aaa". The text must not be empty, as the search
  // advances by its length.
  for (auto at = haystack.find(text); at != std::string::npos; at = haystack.find(text, at + text.size())) {
    ++found;
  }
  return found;
}

}  // namespace qx_remote_test
