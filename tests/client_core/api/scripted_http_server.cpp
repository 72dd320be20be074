/*
 * Runs an HTTP server on a loopback port and lets a test's callback choose each answer. The
 * constructor binds, listens and notes the port before it starts the one thread that runs the I/O
 * context. There one coroutine accepts connections and spawns another for each, which reads
 * requests, records them and plays out the returned action. The record is shared with the test's
 * thread under a mutex.
 */
#include "tests/client_core/api/scripted_http_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/status.hpp>

namespace qx_remote_test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

// Errors arrive as the first tuple element instead of as exceptions, so a closed connection simply
// ends its coroutine.
constexpr auto as_tuple_awaitable = asio::as_tuple(asio::use_awaitable);

asio::awaitable<void> wait_forever() {
  // A timer set to the latest possible time keeps the coroutine suspended, and with it the
  // caller's socket open: the client meets silence, not a close.
  asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  co_await timer.async_wait(as_tuple_awaitable);
}

}  // namespace

std::optional<std::string> ScriptedHttpServer::Request::header(std::string_view name) const {
  // Names match without regard to case, and the first of several equal fields wins.
  for (const auto& [field, value] : headers) {
    if (boost::beast::iequals(field, name)) return value;
  }
  return std::nullopt;
}

ScriptedHttpServer::ScriptedHttpServer(Script script) : acceptor_(io_), script_(std::move(script)) {
  // Port 0 lets the system pick a free port, which can be read back only after bind.
  const tcp::endpoint loopback(asio::ip::make_address("127.0.0.1"), 0);
  acceptor_.open(loopback.protocol());
  acceptor_.bind(loopback);
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  // Spawned before the thread starts, because run() returns at once when it has no work.
  asio::co_spawn(io_, accept_connections(), asio::detached);
  thread_ = std::thread([this] { io_.run(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  // Accepting and hanging coroutines never finish by themselves, so without the stop the join
  // would wait forever.
  io_.stop();
  thread_.join();
}

std::vector<ScriptedHttpServer::Request> ScriptedHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

asio::awaitable<void> ScriptedHttpServer::accept_connections() {
  while (true) {
    auto [error, socket] = co_await acceptor_.async_accept(as_tuple_awaitable);
    if (error) co_return;
    asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> ScriptedHttpServer::serve(tcp::socket socket) {
  // Kept across requests, since a read may already take in bytes of the next one.
  boost::beast::flat_buffer buffer;
  while (true) {
    http::request<http::string_body> received;
    auto [read_error, read_size] = co_await http::async_read(socket, buffer, received, as_tuple_awaitable);
    if (read_error) co_return;
    Request request{
        std::string(received.method_string()), std::string(received.target()), {}, received.body()};
    for (const auto& field : received) request.headers.emplace_back(field.name_string(), field.value());
    {
      // Recorded before the answer goes out, so a test holding its answer finds the request
      // listed. The lock ends before the script runs.
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    const Action action = script_(request);
    if (const auto* respond = std::get_if<Respond>(&action)) {
      http::response<http::string_body> response(http::int_to_status(respond->status), 11);
      // int_to_status yields "unknown" for a code it does not list; setting the number keeps the
      // scripted status.
      response.result(respond->status);
      response.set(http::field::content_type, "application/json");
      response.body() = respond->body;
      response.keep_alive(received.keep_alive());
      response.prepare_payload();
      auto [write_error, write_size] = co_await http::async_write(socket, response, as_tuple_awaitable);
      if (write_error || !response.keep_alive()) co_return;
    } else if (const auto* headers = std::get_if<HeadersThenHang>(&action)) {
      // Announces 100 body bytes but sends one, so the client keeps waiting for the other 99.
      const std::string head = "HTTP/1.1 " + std::to_string(headers->status) +
                               " OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{";
      co_await asio::async_write(socket, asio::buffer(head), as_tuple_awaitable);
      co_await wait_forever();
    } else {
      co_await wait_forever();
    }
  }
}

RefusingPort::RefusingPort() : socket_(io_) {
  const tcp::endpoint loopback(asio::ip::make_address("127.0.0.1"), 0);
  socket_.open(loopback.protocol());
  socket_.bind(loopback);
  port_ = socket_.local_endpoint().port();
}

}  // namespace qx_remote_test
