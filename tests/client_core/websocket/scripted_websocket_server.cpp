/*
 * Plays a fixed list of WebSocket steps to one client and records what that client sent. An accept
 * loop and the script run as coroutines on one io_context, driven by a thread the server owns. The
 * first connection is wrapped as plain TCP or TLS, its upgrade request is read and answered, and
 * the steps run in order, followed by reading until the client leaves. Test threads see the
 * results through getters that share one mutex with the coroutines, and a condition variable
 * announces the end.
 */
#include "tests/client_core/websocket/scripted_websocket_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>

#include "net/byte_stream.hpp"

namespace qx_remote_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Port 0 lets the system pick a free port. The acceptor listens as soon as it is constructed, so a
// client may connect before the server thread has begun to accept.
ScriptedWebSocketServer::ScriptedWebSocketServer(std::vector<Step> script)
    : script_(std::move(script)), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  start();
}

ScriptedWebSocketServer::ScriptedWebSocketServer(std::vector<Step> script,
                                                 const std::string& certificate_chain_pem,
                                                 const std::string& private_key_pem)
    : script_(std::move(script)),
      tls_(std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server)),
      acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  // The certificate and key have to be in the context before start(), because from then on the
  // server thread may begin a handshake with it.
  tls_->use_certificate_chain(asio::buffer(certificate_chain_pem));
  tls_->use_private_key(asio::buffer(private_key_pem), asio::ssl::context::pem);
  start();
}

// The port is stored before the thread exists, so port() and origin() can read it without the
// lock. serve() must be spawned before run() is called, since run() returns at once when there is
// no work.
void ScriptedWebSocketServer::start() {
  port_ = acceptor_.local_endpoint().port();
  asio::co_spawn(io_, serve(), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

// stop() makes run() return even while a coroutine is suspended, as in a stall or the final read
// loop. The join has to follow before the members that thread uses are destroyed.
ScriptedWebSocketServer::~ScriptedWebSocketServer() {
  io_.stop();
  thread_.join();
}

std::string ScriptedWebSocketServer::origin(std::string_view host) const {
  return std::string(tls_ ? "https://" : "http://") + std::string(host) + ":" + std::to_string(port_);
}

bool ScriptedWebSocketServer::finished_within(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate covers a script that finished before this call as well as spurious wakeups. The
  // result is false when the limit passes first.
  return finished_changed_.wait_for(lock, limit, [this] { return finished_; });
}

std::vector<std::string> ScriptedWebSocketServer::received_texts() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::optional<std::string> ScriptedWebSocketServer::authorization() const {
  std::lock_guard lock(mutex_);
  return authorization_;
}

std::optional<std::string> ScriptedWebSocketServer::tls_server_name() const {
  std::lock_guard lock(mutex_);
  return tls_server_name_;
}

int ScriptedWebSocketServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

asio::awaitable<void> ScriptedWebSocketServer::serve() {
  // Only the first client gets the script; later ones are counted and dropped.
  bool scripted = false;
  for (;;) {
    tcp::socket client = co_await acceptor_.async_accept(asio::use_awaitable);
    {
      std::lock_guard lock(mutex_);
      ++connections_;
    }
    // exchange returns the old value: false for the first client, which goes on, and true from the
    // second on. Skipping then destroys `client`, which closes that connection.
    if (std::exchange(scripted, true)) continue;
    // The script gets its own coroutine so that the loop can go on accepting and counting while it
    // plays.
    asio::co_spawn(
        io_,
        [this, client = std::move(client)]() mutable -> asio::awaitable<void> {
          try {
            beast::tcp_stream connection(std::move(client));
            if (tls_) {
              qx_remote_net::TlsStream secured(std::move(connection), *tls_);
              co_await secured.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
              // The name is known only after the handshake, and the pointer is null when the
              // client indicated none.
              if (const char* name = SSL_get_servername(secured.native_handle(), TLSEXT_NAMETYPE_host_name)) {
                std::lock_guard lock(mutex_);
                tls_server_name_ = name;
              }
              // Both branches end in the same stream type, so play() does not need to know whether
              // TLS is underneath.
              qx_remote_net::ByteStream stream(std::move(secured));
              co_await play(std::move(stream));
            } else {
              qx_remote_net::ByteStream stream(std::move(connection));
              co_await play(std::move(stream));
            }
          } catch (const std::exception&) {
            // The client went away (or refused the certificate): the script is over.
          }
          // Reached after a normal end and after an exception alike, so a refused handshake also
          // counts as finished. No co_await follows, so the lock is not held across a suspension.
          std::lock_guard lock(mutex_);
          finished_ = true;
          finished_changed_.notify_all();
        },
        asio::detached);
  }
}

asio::awaitable<void> ScriptedWebSocketServer::play(qx_remote_net::ByteStream connection) {
  websocket::stream<qx_remote_net::ByteStream> socket(std::move(connection));
  beast::flat_buffer buffer;
  beast::http::request<beast::http::string_body> upgrade;
  // The request is read separately from the accept so that its headers can be inspected;
  // async_accept then answers the request already parsed.
  co_await beast::http::async_read(socket.next_layer(), buffer, upgrade, asio::use_awaitable);
  if (auto header = upgrade.find("authorization"); header != upgrade.end()) {
    // Stored before the upgrade is answered, so a test whose client has opened its socket will
    // find the header here.
    std::lock_guard lock(mutex_);
    authorization_ = std::string(header->value());
  }
  co_await socket.async_accept(upgrade, asio::use_awaitable);

  auto read_text = [&]() -> asio::awaitable<void> {
    beast::flat_buffer message;
    // Throws once the client closes or disappears; serve() catches that, and it is the normal way
    // for a script to end. The lock is taken after the wait, never during it.
    co_await socket.async_read(message, asio::use_awaitable);
    std::lock_guard lock(mutex_);
    received_.push_back(beast::buffers_to_string(message.data()));
  };
  for (const auto& step : script_) {
    switch (step.kind) {
      case Step::Kind::SendText:
      case Step::Kind::SendBinary:
        // Text or binary is a setting that stays on the socket, so it is set again before each
        // write.
        socket.text(step.kind == Step::Kind::SendText);
        co_await socket.async_write(asio::buffer(step.data), asio::use_awaitable);
        break;
      case Step::Kind::Ping:
        co_await socket.async_ping({}, asio::use_awaitable);
        break;
      case Step::Kind::Receive:
        co_await read_text();
        break;
      case Step::Kind::Close:
        // Sends the close frame and waits for the client's own, so this step lasts until the
        // client answers or the connection fails.
        co_await socket.async_close(websocket::close_code::normal, asio::use_awaitable);
        co_return;
      case Step::Kind::Drop:
        // Closes the layer below the WebSocket, so the client sees the connection end without a
        // close frame.
        socket.next_layer().close();
        co_return;
      case Step::Kind::Stall: {
        // This timer never expires. The coroutine stays suspended, keeping the socket open but
        // unread, until the server is destroyed.
        asio::steady_timer forever(io_, asio::steady_timer::time_point::max());
        co_await forever.async_wait(asio::use_awaitable);
        co_return;
      }
    }
  }
  // Reading on also lets the library answer the client's pings and close frame, which it handles
  // only during a read. The exception from a failed read is the way out of this loop.
  for (;;) co_await read_text();
}

}  // namespace qx_remote_test
