/*
 * Keeps a PostgreSQL connection listening on the event channel and passes each notification's
 * payload to ClusterEvents::deliver. listen_once owns a single connection from opening to failure
 * and returns the reason as text; listen_for_cluster_events logs it, pauses and starts over with a
 * fresh connection.
 */
#include "control_plane/cluster_event_listener.hpp"

#include "control_plane/request_log.hpp"

#include <libpq-fe.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <chrono>
#include <memory>

namespace qx_remote_control_plane {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

constexpr auto kReconnectPause = 2s;

struct ConnectionCloser {
  void operator()(PGconn* connection) const { PQfinish(connection); }
};
using Connection = std::unique_ptr<PGconn, ConnectionCloser>;

// Copies the message, because libpq's text belongs to the connection, which is closed when the
// caller returns. PQconnectdb gives null when memory runs out, hence the separate wording.
std::string connection_error(PGconn* connection) {
  std::string text = connection != nullptr ? PQerrorMessage(connection) : "out of memory";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// One listening connection until it fails; returns why.
asio::awaitable<std::string> listen_once(const std::string& uri, ClusterEvents& events) {
  Connection connection(PQconnectdb(uri.c_str()));
  if (PQstatus(connection.get()) != CONNECTION_OK) co_return connection_error(connection.get());
  // By default libpq prints server notices to stderr; the empty processor keeps them out of the
  // log output.
  PQsetNoticeProcessor(
      connection.get(), [](void*, const char*) {}, nullptr);
  const std::string listen = "LISTEN " + std::string(kEventChannel);
  PGresult* listening = PQexec(connection.get(), listen.c_str());
  const bool ok = PQresultStatus(listening) == PGRES_COMMAND_OK;
  PQclear(listening);
  if (!ok) co_return connection_error(connection.get());
  if (PQsetnonblocking(connection.get(), 1) != 0) co_return connection_error(connection.get());

  // Asio waits on its own copy of the socket, so that closing either never closes the other's.
  asio::posix::stream_descriptor socket(co_await asio::this_coro::executor,
                                        ::dup(PQsocket(connection.get())));
  for (;;) {
    auto [error] = co_await socket.async_wait(asio::posix::stream_descriptor::wait_read,
                                              asio::as_tuple(asio::use_awaitable));
    if (error) co_return error.message();
    if (PQconsumeInput(connection.get()) == 0) co_return connection_error(connection.get());
    // One wake-up may bring several notifications, so the queue is emptied before waiting again.
    // The payload lives inside the notification and is freed right after delivery, so `deliver`
    // must not keep a view of it.
    while (PGnotify* notification = PQnotifies(connection.get())) {
      events.deliver(notification->extra);
      PQfreemem(notification);
    }
  }
}

}  // namespace

// `uri` is taken by value: listen_once refers to it across suspensions, and this coroutine's frame
// keeps it alive.
asio::awaitable<void> listen_for_cluster_events(std::string uri, ClusterEvents& events) {
  asio::steady_timer pause(co_await asio::this_coro::executor);
  for (;;) {
    const std::string failure = co_await listen_once(uri, events);
    log_error("control_plane_event_channel_error", failure);
    pause.expires_after(kReconnectPause);
    auto [cancelled] = co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    // A cancelled pause means shutdown, not a reason to reconnect.
    if (cancelled) co_return;
  }
}

}  // namespace qx_remote_control_plane
