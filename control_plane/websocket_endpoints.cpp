/*
 * Serves the two WebSocket paths, from the upgrade request to the final close. serve_websocket
 * picks the path, accepts the handshake, starts the connection's writer and then runs either the
 * presence or the session coroutine, whose return ends the socket. A presence socket must first
 * send a signed message and is then only read to keep it working, while a session socket is
 * admitted by a ticket in its upgrade request and has its text messages forwarded through the
 * relay. Answers go through the connection's queue, so their order is the order of the send calls.
 */
#include <chrono>
#include <nlohmann/json.hpp>

#include "control_plane/asio_types.hpp"
#include "control_plane/device_store.hpp"
#include "control_plane/presence_store.hpp"
#include "control_plane/random_identifiers.hpp"
#include "control_plane/request_authenticator.hpp"
#include "control_plane/request_log.hpp"
#include "control_plane/router.hpp"
#include "control_plane/session_store.hpp"
#include "control_plane/websocket_connection.hpp"
#include "protocol/strict_json.hpp"

namespace qx_remote_control_plane {

using namespace std::chrono_literals;

namespace {

constexpr std::string_view kPresencePath = "/v1/ws/presence";
constexpr std::string_view kSessionPath = "/v1/ws/session";
constexpr auto kAuthenticationDeadline = 10s;
constexpr std::size_t kPresenceMessageLimit = 64 * 1024;
constexpr std::size_t kSessionMessageLimit = 2 * 1024 * 1024;
// Per-socket relay budget: far above 1080p frames every 180 ms, far below what would let one
// session starve the others.
constexpr double kRelayBytesPerSecond = 64.0 * 1024 * 1024;
constexpr double kRelayByteBurst = 16.0 * 1024 * 1024;
constexpr double kRelayMessagesPerSecond = 2000;
constexpr double kRelayMessageBurst = 500;

constexpr const char* kErrorMessage = R"({"type":"error"})";

// Paces one socket's reads to the relay budget: a sender above it waits instead of flooding.
class TokenBucket {
 public:
  // Starts full, so a new socket may spend its whole burst before any wait.
  TokenBucket(double rate, double burst) : rate_(rate), burst_(burst), tokens_(burst) {}

  // How long to wait before `amount` may pass (zero when it may pass now).
  std::chrono::steady_clock::duration take(double amount) {
    const auto now = std::chrono::steady_clock::now();
    // Refills for the time passed, capped at the burst so that a long silence earns no more than a
    // full bucket.
    tokens_ = std::min(burst_, tokens_ + std::chrono::duration<double>(now - last_).count() * rate_);
    last_ = now;
    // The balance may go below zero, and the debt sets the wait. With 1 MiB left at 64 MiB per
    // second, a 2 MiB message leaves -1 MiB and the result is 1/64 s, about 16 ms. An amount
    // larger than the burst therefore still passes, only with a longer wait after it.
    tokens_ -= amount;
    if (tokens_ >= 0) return {};
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(-tokens_ / rate_));
  }

 private:
  double rate_;
  double burst_;
  double tokens_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

void configure(websocket::stream<ByteStream>& socket, std::size_t message_limit) {
  websocket::stream_base::timeout timeouts =
      websocket::stream_base::timeout::suggested(beast::role_type::server);
  // Also bounds a close handshake whose peer does not answer, e.g. after an oversize message, so
  // the other side of a session learns of the end within seconds.
  timeouts.handshake_timeout = 5s;
  // With keep-alive pings on, a quiet but living peer answers within this time and stays
  // connected; one that has vanished makes the pending read fail.
  timeouts.idle_timeout = 60s;
  timeouts.keep_alive_pings = true;
  socket.set_option(timeouts);
  socket.read_message_max(message_limit);
  socket.auto_fragment(false);
}

std::string_view path_of(const UpgradeRequest& request) {
  const std::string_view target = request.target();
  // Without a '?' find gives npos, and substr then keeps the whole target. The view points into
  // the request, which must outlive it.
  return target.substr(0, target.find('?'));
}

// The "authenticate" message as signature headers; nothing when its shape is wrong.
std::optional<SignatureHeaders> read_authenticate(const std::string& text) {
  const auto parsed = qx_remote_protocol::parse_json_bounded(text);
  if (!parsed) return std::nullopt;
  const nlohmann::json& message = *parsed;
  if (!message.is_object() || message.value("type", "") != "authenticate") return std::nullopt;
  const auto device = message.find("device_id");
  const auto timestamp = message.find("timestamp");
  const auto nonce = message.find("nonce");
  const auto signature = message.find("signature");
  // The timestamp must be a non-negative JSON integer: -5, 1.5 and "5" are all refused.
  if (device == message.end() || !device->is_string() || timestamp == message.end() ||
      !timestamp->is_number_unsigned() || nonce == message.end() || !nonce->is_string() ||
      signature == message.end() || !signature->is_string()) {
    return std::nullopt;
  }
  // The headers carry the timestamp as text, so the number is written back in plain decimal.
  return SignatureHeaders{device->get<std::string>(), std::to_string(timestamp->get<std::uint64_t>()),
                          nonce->get<std::string>(), signature->get<std::string>()};
}

// Authenticates the device by its first message, records it as present and holds the socket until
// reading fails. device_id doubles as the success flag: it is set only once the call is
// authenticated and the presence row is written, so every other outcome leads to the one error
// reply.
asio::awaitable<void> run_presence(std::shared_ptr<WebSocketConnection> connection, ServerState& state) {
  auto& socket = connection->socket();
  // Whoever has not authenticated in time is dropped.
  asio::steady_timer deadline(socket.get_executor(), kAuthenticationDeadline);
  // The handler holds only a weak pointer, so a pending deadline does not keep a finished
  // connection alive. The abort makes the read below fail, which ends the coroutine.
  deadline.async_wait([weak = std::weak_ptr(connection)](const boost::system::error_code& error) {
    if (auto alive = weak.lock(); alive && !error) alive->abort();
  });
  beast::flat_buffer buffer;
  auto [read_error, read_bytes] = co_await socket.async_read(buffer, asio::as_tuple(asio::use_awaitable));
  deadline.cancel();
  if (read_error) co_return;

  const auto headers = read_authenticate(beast::buffers_to_string(buffer.data()));
  std::string device_id;
  const std::string socket_id = random_uuid();
  if (!headers) {
    note_authentication_refusal(state.context, kPresencePath, "malformed authenticate message");
  } else {
    // The lease is confined to this block, so it is not held during the read loop, which can last
    // as long as the device stays online.
    auto db = state.database->lease();
    if (db) {
      const std::int64_t now = state.context.clock();
      // The message is checked like a signed GET of the presence path whose body is JSON null; the
      // client has to sign exactly that.
      const nlohmann::json null_body;
      auto caller = authenticate_call(**db, SignedCall{"GET", kPresencePath, *headers, null_body}, now);
      if (caller) {
        // The row makes the device online for every instance, not only this one.
        if (auto recorded = record_presence(**db, {socket_id, *caller, state.instance_id}, now); recorded) {
          device_id = *caller;
          (void)record_seen(**db, device_id, now);
        } else {
          log_error("control_plane_presence_error", recorded.error().to_string());
        }
      } else {
        note_authentication_refusal(state.context, kPresencePath, caller.error().reason);
      }
    }
  }
  if (device_id.empty()) {
    connection->send(kErrorMessage);
    co_return;
  }
  log_line("presence_connected device=" + device_id);
  // Queued before the connection is registered, so the device gets this answer ahead of anything
  // sent through the presence registry.
  connection->send(R"({"type":"authenticated"})");
  state.presence.add(device_id, connection);
  state.metrics.presence_socket_opened();
  // Nothing is expected from the device now; reading keeps the socket's pings and close working.
  for (;;) {
    buffer.clear();
    auto [error, bytes] = co_await socket.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    if (error) break;
  }
  state.presence.remove(device_id, connection.get());
  state.metrics.presence_socket_closed();
  // On failure the row lingers until it goes stale.
  if (auto db = state.database->lease()) (void)forget_presence(**db, socket_id);
}

std::string bearer_ticket(const UpgradeRequest& request) {
  const auto found = request.find(http::field::authorization);
  if (found == request.end()) return {};
  const std::string_view value = found->value();
  constexpr std::string_view kScheme = "Bearer ";
  // The scheme is matched with its exact case and takes 7 characters, so a ticket has 1 to 505
  // characters; anything else counts as no ticket.
  if (value.size() <= kScheme.size() || value.size() > 512 || !value.starts_with(kScheme)) return {};
  return std::string(value.substr(kScheme.size()));
}

enum class MessageRead { Complete, TooLarge, Failed };

// Reads one message piece by piece, so that an oversize one is noticed at the limit and the socket
// can be dropped at once (the library's own limit would first wait for a close handshake that a
// misbehaving peer may never answer).
asio::awaitable<MessageRead> read_limited_message(websocket::stream<ByteStream>& socket,
                                                  beast::flat_buffer& buffer) {
  constexpr std::size_t kPiece = 256 * 1024;
  for (;;) {
    auto [error, size] = co_await socket.async_read_some(buffer, kPiece, asio::as_tuple(asio::use_awaitable));
    if (error) co_return MessageRead::Failed;
    // Tested before completeness, so an oversize message is refused even when its last piece has
    // just arrived. Exactly 2 MiB still passes, and the buffer overshoots the limit by at most one
    // piece of 256 KiB.
    if (buffer.size() > kSessionMessageLimit) co_return MessageRead::TooLarge;
    if (socket.is_message_done()) co_return MessageRead::Complete;
  }
}

// Watches a session in two steps on one timer: first whether the other side is there once
// peer_wait is over, then the expiry. The timer belongs to run_session, which cancels it when its
// reading ends; a pending wait reports that as an error, and there is nothing left to do.
asio::awaitable<void> watch_session(std::shared_ptr<WebSocketConnection> connection,
                                    asio::steady_timer& timer, ServerState& state, std::string session_id,
                                    SessionRelay::Side side, std::int64_t expires_at) {
  timer.expires_after(state.peer_wait);
  auto [waited] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (waited) co_return;
  // Only this socket is closed when the peer is missing; the expiry below ends the session in the
  // relay instead.
  if (!state.relay.has_peer(session_id, side)) {
    connection->close();
    co_return;
  }
  // A session ends at the latest at its expiry.
  const std::int64_t remaining = expires_at - state.context.clock();
  // An expiry already past is clamped to zero: expires_at 100 at clock 130 gives -30, so the timer
  // fires at once.
  timer.expires_after(std::chrono::seconds(std::max<std::int64_t>(remaining, 0)));
  auto [expired] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  if (!expired) state.relay.end(session_id);
}

// Redeems the ticket, joins the relay and forwards messages until a read or a forward fails. A
// missing ticket and a failed database lease get the same refusal, so the peer does not learn
// which it was.
asio::awaitable<void> run_session(std::shared_ptr<WebSocketConnection> connection,
                                  const UpgradeRequest& request, ServerState& state) {
  auto& socket = connection->socket();
  const std::string ticket = bearer_ticket(request);
  std::optional<RedeemedTicket> redeemed;
  if (!ticket.empty()) {
    if (auto db = state.database->lease()) {
      auto spent = redeem_ticket(**db, ticket, state.context.clock());
      if (spent) redeemed = std::move(*spent);
    }
  }
  if (!redeemed) {
    note_authentication_refusal(state.context, kSessionPath, "ticket not accepted");
    connection->send(kErrorMessage);
    co_return;
  }
  // Any side other than "controller" is treated as the target.
  const auto side =
      redeemed->side == "controller" ? SessionRelay::Side::Controller : SessionRelay::Side::Target;
  log_line("session_socket_connected session=" + redeemed->session_id + " side=" + redeemed->side);
  // Queued before join, so "ready" goes out ahead of whatever the relay sends to this connection.
  connection->send(R"({"type":"ready"})");
  state.relay.join(redeemed->session_id, side, connection);

  asio::steady_timer watch_timer(socket.get_executor());
  asio::co_spawn(
      socket.get_executor(),
      watch_session(connection, watch_timer, state, redeemed->session_id, side, redeemed->expires_at),
      asio::detached);
  TokenBucket bytes(kRelayBytesPerSecond, kRelayByteBurst);
  TokenBucket messages(kRelayMessagesPerSecond, kRelayMessageBurst);
  asio::steady_timer pause(socket.get_executor());
  beast::flat_buffer buffer;
  for (;;) {
    buffer.clear();
    const auto read = co_await read_limited_message(socket, buffer);
    if (read == MessageRead::TooLarge) connection->abort();
    // A binary message ends the session just as a failed read does, since only text is relayed.
    if (read != MessageRead::Complete || !socket.got_text()) break;
    const auto size = buffer.size();
    if (!state.relay.forward(redeemed->session_id, side, beast::buffers_to_string(buffer.data()))) break;
    state.metrics.relayed(size);
    // Both buckets are charged for every message, and the longer wait satisfies both. Tiny
    // messages are held by the second one: with its tokens used up, one more message leaves -1, a
    // wait of 1/2000 s or 0.5 ms.
    const auto wait = std::max(bytes.take(static_cast<double>(size)), messages.take(1));
    if (wait > std::chrono::steady_clock::duration::zero()) {
      pause.expires_after(wait);
      // The message has already been forwarded; the pause delays the next read, so unread data
      // backs up towards the sender.
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }
  watch_timer.cancel();
  state.relay.leave(redeemed->session_id, side, connection.get());
  log_line("session_socket_closed session=" + redeemed->session_id + " side=" + redeemed->side);
}

// Answers in plain HTTP, which is possible only because the stream has not yet been handed to a
// WebSocket. The connection is not kept alive for another request.
asio::awaitable<void> reply_not_found(ByteStream& stream, const UpgradeRequest& request) {
  http::response<http::string_body> response{http::status::not_found, request.version()};
  response.set(http::field::content_type, "application/json");
  response.keep_alive(false);
  response.body() = R"({"error":"not found"})";
  response.prepare_payload();
  co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
}

}  // namespace

// Takes the stream and the request by value, so both live in this coroutine's frame as long as it
// runs; path and the reference given to run_session rely on that.
asio::awaitable<void> serve_websocket(ByteStream stream, UpgradeRequest request, ServerState& state) {
  const std::string_view path = path_of(request);
  const bool presence = path == kPresencePath;
  if (!presence && path != kSessionPath) {
    co_await reply_not_found(stream, request);
    log_request(request.method_string(), path, "unmatched", 404, 0, {});
    state.metrics.request_served("unmatched", 404, 0);
    co_return;
  }
  auto connection = std::make_shared<WebSocketConnection>(std::move(stream));
  auto& socket = connection->socket();
  // For sessions the library's limit is twice the relay's own, so a message of 3 MiB is caught by
  // read_limited_message at 2 MiB, before the library starts its close handshake.
  configure(socket, presence ? kPresenceMessageLimit : 2 * kSessionMessageLimit);
  auto [error] = co_await socket.async_accept(request, asio::as_tuple(asio::use_awaitable));
  log_request(request.method_string(), path, presence ? kPresencePath : kSessionPath, error ? 400 : 101, 0,
              {});
  state.metrics.request_served(presence ? kPresencePath : kSessionPath, error ? 400 : 101, 0);
  if (error) co_return;
  // Started only after the handshake, as no message may be written before it. The writer keeps the
  // connection alive by its own shared pointer and can finish after this coroutine has returned.
  asio::co_spawn(socket.get_executor(), connection->write_loop(), asio::detached);
  if (presence) {
    co_await run_presence(connection, state);
  } else {
    co_await run_session(connection, request, state);
  }
  // However the socket ended (peer close, read error, deadline, oversize, refusal, server stop),
  // the writer is told to finish: it sends what is queued, closes, and lets the connection go.
  connection->close();
}

}  // namespace qx_remote_control_plane
