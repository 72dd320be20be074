#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace qx_remote_test {

// A loopback HTTP/1.1 server whose every answer is chosen by the test, including the faults a
// control plane can show: no answer at all, or headers followed by silence. Runs on its own
// thread; records every request it reads.
class ScriptedHttpServer {
 public:
  struct Request {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
    std::string body;
    std::optional<std::string> header(std::string_view name) const;
  };
  struct Respond {
    unsigned status = 200;
    std::string body;
  };
  // Reads the request and never answers.
  struct Hang {};
  // Sends the status line and headers announcing a body that never comes.
  struct HeadersThenHang {
    unsigned status = 200;
  };
  using Action = std::variant<Respond, Hang, HeadersThenHang>;
  using Script = std::function<Action(const Request&)>;

  explicit ScriptedHttpServer(Script script);
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Request> requests() const;

 private:
  boost::asio::awaitable<void> accept_connections();
  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket);

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  Script script_;
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::thread thread_;
};

// A loopback port bound but not listening: every connection attempt is refused while it lives.
class RefusingPort {
 public:
  RefusingPort();
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  std::uint16_t port_ = 0;
};

}  // namespace qx_remote_test
