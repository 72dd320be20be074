#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

namespace boost::asio::ssl {
class context;
}

namespace qx_remote_net {
class ByteStream;
}

namespace qx_remote_test {

// A WebSocket server on a free loopback port that plays one script to the first client that
// connects, then keeps reading (recording texts) until the client goes away. It stands in for the
// control plane where a test needs exact control over what the client sees.
class ScriptedWebSocketServer {
 public:
  struct Step {
    enum class Kind { SendText, SendBinary, Ping, Receive, Close, Drop, Stall } kind;
    std::string data;
  };
  static Step send(const nlohmann::json& message) { return {Step::Kind::SendText, message.dump()}; }
  static Step send_text(std::string text) { return {Step::Kind::SendText, std::move(text)}; }
  static Step send_binary(std::string bytes) { return {Step::Kind::SendBinary, std::move(bytes)}; }
  static Step ping() { return {Step::Kind::Ping, {}}; }
  // Waits for one text message from the client (recorded like every other text it sends).
  static Step receive() { return {Step::Kind::Receive, {}}; }
  // Ends with a close frame, or by dropping TCP without one.
  static Step close() { return {Step::Kind::Close, {}}; }
  static Step drop() { return {Step::Kind::Drop, {}}; }
  // Stops reading and holds the connection open until the server goes away, as a control plane
  // that hangs: the client's writes fill the socket's buffers and then wait.
  static Step stall() { return {Step::Kind::Stall, {}}; }

  // Plain WebSocket ("http://" origin), or TLS with the given certificate chain and key (PEM).
  explicit ScriptedWebSocketServer(std::vector<Step> script);
  ScriptedWebSocketServer(std::vector<Step> script, const std::string& certificate_chain_pem,
                          const std::string& private_key_pem);
  ~ScriptedWebSocketServer();

  // The origin to give an ApiClient: "http://127.0.0.1:<port>" or "https://...".
  std::string origin(std::string_view host = "127.0.0.1") const;
  unsigned short port() const { return port_; }

  // True once the script ran and the client went away within `limit`.
  bool finished_within(std::chrono::milliseconds limit);
  std::vector<std::string> received_texts() const;
  // The "authorization" header of the upgrade request, if it had one.
  std::optional<std::string> authorization() const;
  // The server name the client indicated in its TLS hello, if any.
  std::optional<std::string> tls_server_name() const;
  // TCP connections accepted so far.
  int connections() const;

 private:
  boost::asio::awaitable<void> play(qx_remote_net::ByteStream connection);
  boost::asio::awaitable<void> serve();
  void start();

  std::vector<Step> script_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable finished_changed_;
  std::vector<std::string> received_;
  std::optional<std::string> authorization_;
  std::optional<std::string> tls_server_name_;
  int connections_ = 0;
  bool finished_ = false;
};

}  // namespace qx_remote_test
