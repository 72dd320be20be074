#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <streambuf>
#include <string>

namespace qx_remote_test {

// Takes over std::cout and std::cerr of this process while it lives, so that a test can watch the
// lines a role writes from its own threads as they come. Create it before those threads start and
// destroy it after they ended.
class RecordedStreams {
 public:
  using Condition = std::function<bool(const std::string& out, const std::string& err)>;

  RecordedStreams();
  ~RecordedStreams();
  RecordedStreams(const RecordedStreams&) = delete;
  RecordedStreams& operator=(const RecordedStreams&) = delete;

  std::string out() const;
  std::string err() const;
  // Waits until the condition holds over everything written so far; false after `limit`.
  bool wait_for(const Condition& condition, std::chrono::milliseconds limit) const;
  // Waits until standard output (or error) holds `text` at least `count` times.
  bool wait_for_out(const std::string& text, std::chrono::milliseconds limit, std::size_t count = 1) const;
  bool wait_for_err(const std::string& text, std::chrono::milliseconds limit, std::size_t count = 1) const;

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(RecordedStreams& owner) : owner_(owner) {}
    std::string text;

   protected:
    int_type overflow(int_type character) override;
    std::streamsize xsputn(const char* characters, std::streamsize count) override;

   private:
    RecordedStreams& owner_;
  };

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Buffer out_{*this};
  Buffer err_{*this};
  std::streambuf* earlier_out_;
  std::streambuf* earlier_err_;
};

// Checks `condition` every 50 ms until it holds; false after `limit`. For state outside this
// process, such as another program's output.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// How often `text` occurs in `haystack`.
std::size_t occurrences(const std::string& haystack, const std::string& text);

}  // namespace qx_remote_test
