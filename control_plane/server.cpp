/*
 * Runs the listening sockets, HTTP connections and background upkeep of one server instance.
 * Server::start opens the database, builds the shared ServerState, loads TLS, binds the addresses
 * and only then starts the worker threads. Each accepted connection is a coroutine on its own
 * strand, where serve_http reads requests in turn and passes them to the router or the metrics
 * handler, or gives the stream to serve_websocket. On shutdown, drain() stops accepting and waits
 * for active relays; stop() then closes the rest, joins the workers and destroys the context
 * before it clears the instance's presence rows.
 */
#include "control_plane/server.hpp"

#include <array>
#include <chrono>
#include <thread>

#include "control_plane/asio_types.hpp"
#include "control_plane/cluster_event_listener.hpp"
#include "control_plane/device_revocation.hpp"
#include "control_plane/metrics_endpoint.hpp"
#include "control_plane/presence_store.hpp"
#include "control_plane/request_log.hpp"
#include "control_plane/router.hpp"
#include "protocol/hashing.hpp"

namespace qx_remote_control_plane {

using qx_remote_protocol::Error;
using qx_remote_protocol::Result;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kBodyLimit = 64 * 1024;
constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr auto kRequestTimeout = 30s;
constexpr auto kTlsHandshakeTimeout = 15s;
constexpr auto kShutdownGrace = 10s;
// As often as presence rows must be refreshed; the purges are cheap.
constexpr auto kMaintenanceInterval = std::chrono::seconds(kPresenceRefreshSeconds);
// How soon an instance on SQLite closes the sockets of a device the operator revoked.
constexpr auto kRevocationPollInterval = 500ms;
constexpr auto kLingerTimeout = 2s;
constexpr std::size_t kLingerBytes = 1024 * 1024;

Result<asio::ip::tcp::endpoint> parse_endpoint(const std::string& text) {
  // The last colon splits host from port, so "[::1]:8787" gives "[::1]" and "8787". The brackets
  // come off below because they are not part of the address itself.
  const auto colon = text.rfind(':');
  if (colon == std::string::npos)
    return qx_remote_protocol::fail("listen address must be ADDR:PORT: " + text);
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  boost::system::error_code error;
  const auto address = asio::ip::make_address(host, error);
  if (error) return qx_remote_protocol::fail("listen address is invalid: " + text);
  const std::string port_text = text.substr(colon + 1);
  int port = -1;
  try {
    std::size_t used = 0;
    port = std::stoi(port_text, &used);
    // stoi stops at the first character it cannot use: "80x" uses 2 of 3 and is refused. Empty or
    // far too large text throws and ends in the same -1.
    if (used != port_text.size()) port = -1;
  } catch (const std::exception&) {
    port = -1;
  }
  // The range is checked before the cast, which would wrap 70000 to 4464. Port 0 is accepted: the
  // system then picks a port, and bind() records the real one.
  if (port < 0 || port > 65535) return qx_remote_protocol::fail("listen port is invalid: " + text);
  return asio::ip::tcp::endpoint(address, static_cast<unsigned short>(port));
}

std::string describe(const asio::ip::tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  // The brackets keep an IPv6 host apart from the port, in the form parse_endpoint reads.
  const std::string host = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  return host + ":" + std::to_string(endpoint.port());
}

std::string_view header(const UpgradeRequest& request, std::string_view name) {
  const auto found = request.find(name);
  return found == request.end() ? std::string_view() : std::string_view(found->value());
}

// Moves the body out of the request but copies the rest, because serve_http still reads the target
// for its log line afterwards. The path ends before '?'; without one, find returns npos and substr
// takes the whole target.
ApiRequest to_api_request(UpgradeRequest& request) {
  const std::string_view target = request.target();
  ApiRequest api;
  api.method = std::string(request.method_string());
  api.path = std::string(target.substr(0, target.find('?')));
  api.headers = SignatureHeaders{
      std::string(header(request, "x-qx-device-id")), std::string(header(request, "x-qx-timestamp")),
      std::string(header(request, "x-qx-nonce")), std::string(header(request, "x-qx-signature"))};
  api.user_agent = std::string(header(request, "user-agent"));
  api.body = std::move(request.body());
  return api;
}

http::response<http::string_body> make_response(unsigned version, bool keep_alive,
                                                const ApiResponse& answer) {
  http::response<http::string_body> response{static_cast<http::status>(answer.status), version};
  response.set(http::field::content_type, answer.content_type);
  response.set(http::field::cache_control, "no-store");
  response.keep_alive(keep_alive);
  response.body() = answer.body;
  // Derives Content-Length from the body, so it must follow the body's assignment. The answer to
  // HEAD relies on that length too.
  response.prepare_payload();
  return response;
}

// Closing with unread request bytes would reset the connection and could destroy the answer
// before the client reads it: after our last write, read what is left (bounded) until the client
// closes its side.
asio::awaitable<void> shutdown_stream_async(ByteStream& stream) {
  if (stream.is_tls()) {
    // The TLS close exchange; the client's unread bytes die with the TLS session anyway.
    stream.tcp().expires_after(kTlsHandshakeTimeout);
    co_await async_teardown(beast::role_type::server, stream, asio::as_tuple(asio::use_awaitable));
    co_return;
  }
  boost::system::error_code ignored;
  // Closing only the sending side tells the client that the answer is complete while we can still
  // read.
  stream.tcp().socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  // Set once, so the 2 seconds cover the whole drain and not each read. The byte limit ends it
  // sooner for a client that keeps sending fast.
  stream.tcp().expires_after(kLingerTimeout);
  std::array<char, 16 * 1024> discard{};
  for (std::size_t drained = 0; drained < kLingerBytes;) {
    auto [error, read] =
        co_await stream.async_read_some(asio::buffer(discard), asio::as_tuple(asio::use_awaitable));
    if (error) break;
    drained += read;
  }
}

// The answer to a request that could not be read to its end and after which the connection
// closes; nothing where there is no one left to answer or nothing sensible to say.
std::optional<ApiResponse> unreadable_request_answer(const boost::system::error_code& error) {
  if (error == http::error::body_limit) return ApiResponse{413, error_body("request body is too large"), {}};
  if (error == http::error::header_limit)
    return ApiResponse{431, error_body("request header is too large"), {}};
  if (error == http::error::bad_transfer_encoding)
    return ApiResponse{400, error_body("transfer encoding is invalid"), {}};
  // A closed peer, a timeout or another parse error ends the connection without an answer.
  return std::nullopt;
}

// Only chunked framing is understood. Any other coding leaves the body's length unknown to the
// parser, which would then read the body as the next request.
bool transfer_encoding_supported(const UpgradeRequest& request) {
  const auto count = request.count(http::field::transfer_encoding);
  // "gzip, chunked" is refused, and so is a header given twice, even when both say chunked.
  return count == 0 || (count == 1 && beast::iequals(request[http::field::transfer_encoding], "chunked"));
}

// An answer to HEAD is the header alone, with the length the body would have had.
asio::awaitable<boost::system::error_code> write_response(ByteStream& stream,
                                                          http::response<http::string_body>& response,
                                                          bool head) {
  if (head) {
    // Copies the header fields, Content-Length included; with the empty body type nothing is sent
    // after them.
    http::response<http::empty_body> header_only(response.base());
    auto [error, written] =
        co_await http::async_write(stream, header_only, asio::as_tuple(asio::use_awaitable));
    co_return error;
  }
  auto [error, written] = co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
  co_return error;
}

// What a listening address serves: the API and its sockets, or the operator's metrics alone.
enum class Listener { Api, Metrics };

// One HTTP connection: requests in turn (keep-alive) until the peer is done, an upgrade takes the
// connection over, or the server stops.
asio::awaitable<void> serve_http(ByteStream stream, ServerState& state, Listener listener) {
  // Outlives the single request: bytes read past the end of one are the start of the next.
  beast::flat_buffer buffer;
  for (;;) {
    // A parser holds one message, so each request gets a new one and the limits are set again.
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    // One deadline for the whole turn: the idle wait, the header, the body and the writing of the
    // answer share these 30 seconds until the next round sets it anew.
    stream.tcp().expires_after(kRequestTimeout);
    auto [read_error, header_bytes] =
        co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    std::optional<ApiResponse> refusal;
    // Tested between header and body, before the framing is used to find the body's end.
    if (!read_error && !transfer_encoding_supported(parser.get())) {
      refusal = ApiResponse{501, error_body("transfer encoding is not supported"), {}};
    } else if (!read_error) {
      auto [body_error, body_bytes] =
          co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
      read_error = body_error;
    }
    if (read_error) refusal = unreadable_request_answer(read_error);
    if (refusal) {
      auto response = make_response(parser.get().version(), false, *refusal);
      co_await write_response(stream, response, parser.get().method() == http::verb::head);
      const std::string_view target = parser.get().target();
      // The request did not reach the router, so it is recorded under a fixed route name and with
      // no duration.
      log_request(parser.get().method_string(), target.substr(0, target.find('?')), "unreadable",
                  refusal->status, 0, {});
      state.metrics.request_served("unreadable", refusal->status, 0);
      break;
    }
    if (read_error) break;
    if (listener == Listener::Api && websocket::is_upgrade(parser.get())) {
      // A WebSocket may stay open far longer than a request, so the request deadline is lifted
      // before the hand-over. The stream is moved away, which is why this branch returns without
      // the shutdown at the end of the function.
      stream.tcp().expires_never();
      co_await serve_websocket(std::move(stream), parser.release(), state);
      co_return;
    }
    // Counted only once the request is fully read: stop() waits for this number to reach zero, and
    // idle keep-alive connections must not hold it up. The count drops after the answer is
    // written, so the write is waited for too.
    ++state.requests_in_flight;
    const auto started = std::chrono::steady_clock::now();
    UpgradeRequest request = parser.release();
    // Once the server is stopping, the answer itself tells the client not to reuse the connection.
    const bool keep_alive = request.keep_alive() && !state.stopping;
    const std::string method(request.method_string());
    const bool head = request.method() == http::verb::head;
    const ApiRequest api = to_api_request(request);
    ApiResponse answer =
        listener == Listener::Api ? handle_request(state.context, api) : answer_metrics_request(state, api);
    auto response = make_response(request.version(), keep_alive, answer);
    const auto write_error = co_await write_response(stream, response, head);
    // The time covers the handler and the write, but not the reading of the request. The log takes
    // milliseconds, the metrics seconds.
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
    const std::string_view target = request.target();
    log_request(method, target.substr(0, target.find('?')), answer.route, answer.status, elapsed.count(),
                answer.device_id);
    if (listener == Listener::Api)
      state.metrics.request_served(answer.route, answer.status, elapsed.count() / 1000);
    --state.requests_in_flight;
    if (write_error || !keep_alive) break;
  }
  co_await shutdown_stream_async(stream);
}

}  // namespace

// Holds what a running server owns. The order of calls is load_tls() if wanted, bind(), run(),
// then drain() or stop(). accept_loop and close_acceptors keep references to elements of
// acceptors, so that vector must not change while workers run.
struct Server::Impl {
  explicit Impl(std::unique_ptr<ServerState> server_state, unsigned thread_count, std::chrono::seconds drain)
      : state(std::move(server_state)),
        context(std::in_place, static_cast<int>(thread_count)),
        threads(thread_count),
        drain_limit(drain) {}

  // Destroyed in reverse: the context (and the connections it still holds) before what they use.
  std::unique_ptr<ServerState> state;
  // Empty means plain HTTP. TLS streams refer to this object, so it stands before context and
  // outlives them.
  std::optional<asio::ssl::context> tls;
  std::optional<asio::io_context> context;  // reset by stop(), which ends every connection
  std::vector<std::pair<asio::ip::tcp::acceptor, Listener>> acceptors;
  std::vector<std::string> bound;
  std::optional<std::string> metrics_bound;
  unsigned threads;
  std::chrono::seconds drain_limit;
  std::vector<std::thread> workers;
  std::optional<asio::steady_timer> maintenance;
  std::optional<asio::steady_timer> revocation_poll;  // SQLite only
  RevocationWatch revocations;
  bool stopped = false;

  // Accepts until its acceptor is closed. Each socket gets a strand of its own, so one
  // connection's handlers do not run at the same time, while different connections spread over the
  // workers.
  asio::awaitable<void> accept_loop(asio::ip::tcp::acceptor& acceptor, Listener listener) {
    for (;;) {
      auto [error, socket] =
          co_await acceptor.async_accept(asio::make_strand(*context), asio::as_tuple(asio::use_awaitable));
      // Closing the acceptor completes a waiting accept with operation_aborted; the is_open test
      // covers an accept that had already finished another way.
      if (error == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      if (error) continue;
      socket.set_option(asio::ip::tcp::no_delay(true));
      auto executor = socket.get_executor();
      // The metrics address is for the operator's network only and speaks plain HTTP.
      if (tls && listener == Listener::Api) {
        asio::co_spawn(executor,
                       serve_tls(qx_remote_net::TlsStream(beast::tcp_stream(std::move(socket)), *tls)),
                       asio::detached);
      } else {
        asio::co_spawn(executor,
                       serve_http(ByteStream(beast::tcp_stream(std::move(socket))), *state, listener),
                       asio::detached);
      }
    }
  }

  // The handshake runs in the connection's own coroutine, so a slow client does not hold up
  // accept_loop. A failed or late handshake drops the stream without an answer.
  asio::awaitable<void> serve_tls(qx_remote_net::TlsStream stream) {
    beast::get_lowest_layer(stream).expires_after(kTlsHandshakeTimeout);
    auto [error] =
        co_await stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
    if (error) co_return;
    co_await serve_http(ByteStream(std::move(stream)), *state, Listener::Api);
  }

  // Keeps this instance's presence rows fresh, and forgets what no longer matters: stale presence
  // rows, spent nonces, stale pairing codes and claim failures, and sessions past their end.
  asio::awaitable<void> maintain() {
    for (;;) {
      maintenance->expires_after(kMaintenanceInterval);
      auto [error] = co_await maintenance->async_wait(asio::as_tuple(asio::use_awaitable));
      if (error) co_return;
      // A failed lease skips this round and the next one tries again. The lease ends with the
      // round, so no connection is held during the wait.
      auto db = state->database->lease();
      if (!db) continue;
      const std::int64_t now = state->context.clock();
      if (auto refreshed = refresh_presence(**db, state->instance_id, now); !refreshed) {
        log_error("control_plane_maintenance_error", refreshed.error().to_string());
      }
      // Each statement takes one cutoff in Unix seconds: claim failures are kept for an hour, the
      // other rows until their own expiry. A session gets its expiry as ended_at, not the later
      // time of this sweep. A failing statement is logged and the rest still run.
      for (const auto& [sql, cutoff] :
           {std::pair{"DELETE FROM used_nonces WHERE expires_at <= ?", now},
            {"DELETE FROM pairing_codes WHERE expires_at <= ?", now},
            {"DELETE FROM failed_claims WHERE failed_at <= ?", now - 3600},
            {"UPDATE sessions SET state = 'ended', ended_at = expires_at WHERE state = 'accepted' AND "
             "expires_at <= ?",
             now}}) {
        if (auto done = (*db)->execute(sql, {cutoff}); !done) {
          log_error("control_plane_maintenance_error", done.error().to_string());
        }
      }
    }
  }

  // The operator's command runs in another process and cannot reach this one: on SQLite the
  // revocations are found in the store. (Instances on PostgreSQL hear of them on the event channel.)
  asio::awaitable<void> watch_revocations() {
    for (;;) {
      revocation_poll->expires_after(kRevocationPollInterval);
      auto [error] = co_await revocation_poll->async_wait(asio::as_tuple(asio::use_awaitable));
      if (error) co_return;
      auto db = state->database->lease();
      // A failed lease and a failed poll end in the same Status, so one log call serves both.
      auto polled = db ? revocations.poll(**db, state->events) : Status(std::unexpect, db.error());
      if (!polled) {
        log_error("control_plane_revocation_error", polled.error().to_string());
      }
    }
  }

  // Opens one acceptor per address and stops at the first failure; start() then drops the whole
  // Impl, which closes those already open. It must come before run(), which starts an accept loop
  // for each acceptor present.
  Result<void> bind(const std::vector<std::string>& addresses, Listener listener) {
    for (const std::string& text : addresses) {
      auto endpoint = parse_endpoint(text);
      if (!endpoint) return std::unexpected(endpoint.error());
      // Each acceptor lives on its own strand, so closing it never races the accept in flight.
      asio::ip::tcp::acceptor acceptor(asio::make_strand(*context));
      boost::system::error_code error;
      acceptor.open(endpoint->protocol(), error);
      // Lets a restarted server bind while old connections on the port are still in TIME_WAIT.
      // Each step runs only if the earlier ones succeeded, so the first error is the one reported.
      if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
      if (!error && endpoint->address().is_v6()) acceptor.set_option(asio::ip::v6_only(true), error);
      if (!error) acceptor.bind(*endpoint, error);
      if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
      if (error) return std::unexpected(Error("could not listen on " + text, error));
      (listener == Listener::Api ? bound.emplace_back() : metrics_bound.emplace()) =
          describe(acceptor.local_endpoint());
      acceptors.emplace_back(std::move(acceptor), listener);
    }
    return {};
  }

  Result<void> load_tls(const std::filesystem::path& certificate, const std::filesystem::path& key) {
    // The options below rule out everything older than TLS 1.2.
    tls.emplace(asio::ssl::context::tls_server);
    boost::system::error_code error;
    tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                         asio::ssl::context::no_tlsv1_1,
                     error);
    if (!error) tls->use_certificate_chain_file(certificate.string(), error);
    if (!error) tls->use_private_key_file(key.string(), asio::ssl::context::pem, error);
    if (error) return std::unexpected(Error("could not load the TLS certificate and key", error));
    return {};
  }

  // The coroutines are spawned before the workers exist. The context therefore has work when the
  // threads enter context->run(), which would return at once if it had none.
  void run() {
    for (auto& [acceptor, listener] : acceptors)
      asio::co_spawn(acceptor.get_executor(), accept_loop(acceptor, listener), asio::detached);
    maintenance.emplace(asio::make_strand(*context));
    asio::co_spawn(maintenance->get_executor(), maintain(), asio::detached);
    if (state->database->kind() == Database::Kind::Sqlite) {
      revocation_poll.emplace(asio::make_strand(*context));
      asio::co_spawn(revocation_poll->get_executor(), watch_revocations(), asio::detached);
    }
    if (state->cluster) {
      asio::co_spawn(*context, listen_for_cluster_events(state->database->postgresql_uri(), *state->cluster),
                     asio::detached);
    }
    for (unsigned i = 0; i < threads; ++i) workers.emplace_back([this] { context->run(); });
  }

  void close_acceptors() {
    for (auto& [acceptor, listener] : acceptors) {
      // The lambda refers to an element of acceptors, which stop() clears only after the workers
      // have joined. drain() followed by stop() comes here twice; the second close finds nothing
      // left to do.
      asio::post(acceptor.get_executor(), [&acceptor] {
        boost::system::error_code ignored;
        acceptor.close(ignored);
      });
    }
  }

  // Blocks the calling thread and looks every 50 ms until the last relay ends or the limit passes.
  // With no active relay it goes straight on to stop().
  void drain(std::chrono::seconds limit) {
    if (stopped) return;
    state->draining = true;
    state->stopping = true;
    close_acceptors();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (state->relay.active() > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    stop();
  }

  // Blocks until the workers have joined, so it must not be called on one of them, which would
  // wait for itself. A second call returns at once, which lets the destructor follow an explicit
  // drain. The maintenance timer must exist, and does: start() creates the Server only after
  // run().
  void stop() {
    if (stopped) return;
    stopped = true;
    state->stopping = true;
    close_acceptors();
    // Posted to the timer's strand because its coroutine may be using the timer on a worker at
    // this moment.
    asio::post(maintenance->get_executor(), [this] { maintenance->cancel(); });
    if (revocation_poll) asio::post(revocation_poll->get_executor(), [this] { revocation_poll->cancel(); });
    state->presence.close_all();
    state->relay.close_all();
    const auto deadline = std::chrono::steady_clock::now() + kShutdownGrace;
    // Requests still being answered get up to 10 seconds; after that the context stops regardless.
    while (state->requests_in_flight > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    // Give the close handshakes just queued a moment to reach the peers.
    std::this_thread::sleep_for(50ms);
    // Makes context->run() return in each worker without waiting for pending operations, so the
    // joins below can finish.
    context->stop();
    for (auto& worker : workers) worker.join();
    workers.clear();
    // Connections whose peers did not finish the close handshake end now, not when the server
    // object goes away: everything on the context goes with it.
    state->presence.clear();
    // Timers and acceptors use the context, so they go first. Resetting it then destroys the
    // suspended coroutines together with the streams they hold.
    maintenance.reset();
    revocation_poll.reset();
    acceptors.clear();
    context.reset();
    // Sockets whose coroutines did not get to remove their rows: nobody is connected here any more.
    if (auto db = state->database->lease()) (void)forget_instance_presence(**db, state->instance_id);
  }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  stop();
}

Result<std::unique_ptr<Server>> Server::start(ServerOptions options) {
  // With no database named, the store is a SQLite file in the data directory, which is created if
  // it is missing.
  if (options.database.empty()) {
    std::error_code directory_error;
    std::filesystem::create_directories(options.data_dir, directory_error);
    if (directory_error)
      return std::unexpected(Error("could not create the data directory", directory_error));
    std::filesystem::permissions(options.data_dir, std::filesystem::perms::owner_all, directory_error);
    options.database = "sqlite:" + (options.data_dir / std::string(kSqliteFileName)).string();
  }
  auto database = Database::open(options.database);
  if (!database) return std::unexpected(database.error());
  if (!options.clock)
    options.clock = [] { return static_cast<std::int64_t>(qx_remote_protocol::unix_timestamp()); };
  // hardware_concurrency may return 0 when the count is unknown; the minimum of two covers that
  // and single-core machines.
  const unsigned threads =
      options.threads != 0 ? options.threads : std::max(2u, std::thread::hardware_concurrency());
  auto state =
      std::make_unique<ServerState>(std::move(*database), std::move(options.turn), std::move(options.clock),
                                    options.peer_wait, options.consent_window);
  // Must come before state is moved into Impl on the next line, and before run() starts threads
  // that log.
  set_log_format(options.log_format, state->instance_id);
  auto impl = std::make_unique<Impl>(std::move(state), threads, options.drain_limit);
  // One option without the other is an error, not a fall back to plain HTTP. Loading comes before
  // bind(), so an unreadable certificate fails before a port is opened.
  if (options.tls_certificate || options.tls_key) {
    if (!options.tls_certificate || !options.tls_key) {
      return qx_remote_protocol::fail("HTTPS needs both --tls-cert and --tls-key");
    }
    if (auto loaded = impl->load_tls(*options.tls_certificate, *options.tls_key); !loaded) {
      return std::unexpected(loaded.error());
    }
  }
  if (auto bound = impl->bind(options.listen, Listener::Api); !bound) return std::unexpected(bound.error());
  if (options.metrics_listen) {
    if (auto bound = impl->bind({*options.metrics_listen}, Listener::Metrics); !bound) {
      return std::unexpected(bound.error());
    }
  }
  impl->run();
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::vector<std::string> Server::endpoints() const {
  return impl_->bound;
}

std::optional<std::string> Server::metrics_endpoint() const {
  return impl_->metrics_bound;
}

void Server::stop() {
  impl_->stop();
}

// The handler can be empty: the wait is the only work on this private context, so run() returns
// once SIGINT or SIGTERM arrives, and the drain then runs on the calling thread. signals stays
// registered until the function returns, so a second signal during the drain does not end the
// process by its default action.
void Server::run_until_signalled() {
  asio::io_context signals_context;
  asio::signal_set signals(signals_context, SIGINT, SIGTERM);
  signals.async_wait([](const boost::system::error_code&, int) {});
  signals_context.run();
  drain(impl_->drain_limit);
}

void Server::drain(std::chrono::seconds limit) {
  impl_->drain(limit);
}

}  // namespace qx_remote_control_plane
