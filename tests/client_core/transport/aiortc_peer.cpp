#include "tests/client_core/transport/aiortc_peer.hpp"

#include <chrono>
#include <optional>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace qx_remote_test {

namespace asio = boost::asio;
using qx_remote_protocol::fail;
using qx_remote_protocol::Result;
using qx_remote_protocol::Status;

namespace {

// The system interpreter: the one the Debian package installs aiortc for.
constexpr const char* python = "/usr/bin/python3";

// The complete line after the first `skip` lines of `text`, if there is one.
std::optional<std::string> line_after(const std::string& text, std::size_t skip) {
  std::size_t start = 0;
  for (; skip > 0; --skip) start = text.find('\n', start) + 1;
  const std::size_t end = text.find('\n', start);
  if (end == std::string::npos) return std::nullopt;
  return text.substr(start, end - start);
}

}  // namespace

AiortcPeer::AiortcPeer(bool offers)
    : process_({python, QX_AIORTC_PEER_SCRIPT, offers ? "offer" : "answer"}, {{"PATH", inherited_path()}},
               SpawnedProcess::InputPipe{}) {}

asio::awaitable<Result<nlohmann::json>> AiortcPeer::next() {
  // The peer's output goes to a file; it is read again until the next line is complete.
  asio::steady_timer poll(co_await asio::this_coro::executor);
  for (;;) {
    // Seen before reading, so that a last line written just before the exit is still returned.
    const bool ended = !process_.started() || process_.wait_for_exit(std::chrono::milliseconds(0));
    if (auto line = line_after(process_.standard_output(), lines_read_)) {
      ++lines_read_;
      auto message = nlohmann::json::parse(*line, nullptr, false);
      if (message.is_discarded()) co_return fail("syntax error while parsing value");
      const nlohmann::json::json_pointer sdp("/payload/description/sdp");
      if (message.contains(sdp) && message.at(sdp).is_string()) description_sdp_ = message.at(sdp);
      co_return message;
    }
    if (ended) co_return fail("session socket closed");
    poll.expires_after(std::chrono::milliseconds(20));
    co_await poll.async_wait(asio::use_awaitable);
  }
}

asio::awaitable<Status> AiortcPeer::send(nlohmann::json message,
                                         qx_remote_client_core::websocket::SendLimit) {
  if (!process_.write_standard_input(message.dump() + "\n")) co_return fail("session socket closed");
  co_return Status{};
}

}  // namespace qx_remote_test
