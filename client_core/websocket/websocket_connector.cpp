/*
 * Opens client WebSockets step by step: take the URL apart, connect TCP, run the TLS handshake for
 * wss, then the HTTP upgrade. `open_socket` runs this chain and the first step to fail ends it;
 * both public methods reach it, one for a single URL and the other through a loop that may go on
 * to a second origin. A deadline set on the TCP stream stays until changed, so the steps after the
 * connect renew it or switch it off.
 */
#include "client_core/websocket/websocket_connector.hpp"

#include <algorithm>
#include <chrono>
#include <expected>
#include <optional>

#include <openssl/ssl.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/url/parse.hpp>

#include "client_core/api/built_in_root_certificates.hpp"
#include "client_core/websocket/awaitable_result.hpp"
#include "client_core/websocket/socket_error.hpp"
#include "client_core/websocket/websocket_stream.hpp"
#include "client_core/websocket/websocket_url.hpp"

namespace qx_remote_client_core::websocket {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using qx_remote_protocol::Error;
using qx_remote_protocol::fail;
using qx_remote_protocol::Result;
using tcp = asio::ip::tcp;

// Limits of each step of opening (TCP connect, TLS handshake, upgrade) and of the close handshake.
constexpr std::chrono::seconds opening_step_limit{30};
// Room for the largest relay message (a frame payload is at most 650 KiB before base64) and more.
constexpr std::size_t message_size_limit = 4 * 1024 * 1024;

// Where one WebSocket URL points, taken apart.
struct SocketAddress {
  bool tls = false;
  bool host_is_name = false;  // a DNS name rather than an IP literal
  std::string host;           // without the brackets of an IPv6 literal
  std::string port;
  std::string host_header;  // host and port as the URL writes them
  std::string target;       // path and query
};

// Copies each part out, because the parsed view points into `url`. Scheme wss with authority
// "relay" gives port "443" and host_header "relay"; with "relay:9000" the port is "9000" and
// `host` is still "relay".
Result<SocketAddress> socket_address(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return fail("invalid websocket URL", Error(parsed.error().message()));
  const auto& view = *parsed;
  SocketAddress address;
  if (view.scheme() == "wss") {
    address.tls = true;
  } else if (view.scheme() != "ws") {
    return fail("websocket URL must use ws or wss");
  }
  address.host = view.host_address();
  address.host_is_name = view.host_type() == boost::urls::host_type::name;
  address.port = view.has_port() ? std::string(view.port()) : (address.tls ? "443" : "80");
  address.host_header = view.encoded_host_and_port();
  address.target = view.encoded_target();
  // A URL with neither path nor query has an empty target, but an HTTP request line needs one.
  if (address.target.empty()) address.target = "/";
  return address;
}

// A header value may hold tab and visible bytes only; anything else could split the request.
bool is_valid_header_value(std::string_view value) {
  return std::ranges::none_of(value, [](char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed: 0xC3 would read
    // as -61, fall below 0x20 and be refused.
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

// Tries the resolved endpoints in turn, with one deadline for the whole list. Its failures, a
// failed name lookup included, are the ones `open_socket` marks as an unreachable origin.
asio::awaitable<qx_remote_protocol::Status> connect_tcp(beast::tcp_stream& stream,
                                                        const SocketAddress& address) {
  tcp::resolver resolver(stream.get_executor());
  auto [resolve_error, endpoints] = co_await resolver.async_resolve(address.host, address.port, use_tuple);
  if (resolve_error)
    co_return std::unexpected(socket_error("could not resolve " + address.host, resolve_error));
  stream.expires_after(opening_step_limit);
  auto [connect_error, endpoint] = co_await stream.async_connect(endpoints, use_tuple);
  if (connect_error) {
    co_return std::unexpected(socket_error("could not connect to " + address.host_header, connect_error));
  }
  // Signalling and input are small latency-bound messages.
  stream.socket().set_option(tcp::no_delay(true));
  co_return qx_remote_protocol::Status{};
}

asio::awaitable<qx_remote_protocol::Status> secure(qx_remote_net::TlsStream& stream,
                                                   const SocketAddress& address) {
  // Server-name indication carries DNS names only, never address literals.
  if (address.host_is_name && !SSL_set_tlsext_host_name(stream.native_handle(), address.host.c_str())) {
    co_return fail("could not set the TLS server name");
  }
  // Has to be set before the handshake, which does the checking: an untrusted chain ends it, and
  // so does a certificate that does not match the host. The host is checked for address literals
  // too, unlike the server name above.
  stream.set_verify_mode(asio::ssl::verify_peer);
  stream.set_verify_callback(asio::ssl::host_name_verification(address.host));
  beast::get_lowest_layer(stream).expires_after(opening_step_limit);
  auto [error] = co_await stream.async_handshake(asio::ssl::stream_base::client, use_tuple);
  if (error)
    co_return std::unexpected(socket_error("TLS handshake with " + address.host_header + " failed", error));
  co_return qx_remote_protocol::Status{};
}

asio::awaitable<qx_remote_protocol::Status> upgrade(WebSocket& socket, const SocketAddress& address,
                                                    const std::string& authorization) {
  // The WebSocket layer keeps its own timers from here on. Left running, the deadline of the step
  // before would cut off the open socket once its 30 seconds were over.
  socket.next_layer().tcp().expires_never();
  // The handshake limit covers this upgrade and later the close handshake. With no idle limit a
  // quiet connection stays open, and this side sends no pings to probe it.
  socket.set_option(beast::websocket::stream_base::timeout{
      .handshake_timeout = opening_step_limit,
      .idle_timeout = beast::websocket::stream_base::none(),
      .keep_alive_pings = false,
  });
  if (!authorization.empty()) {
    socket.set_option(
        beast::websocket::stream_base::decorator([authorization](beast::websocket::request_type& request) {
          request.set("authorization", authorization);
        }));
  }
  // A longer incoming message fails the read. A payload of 650 KiB is about 867 KiB in base64,
  // well under the 4096 KiB allowed.
  socket.read_message_max(message_size_limit);
  socket.text(true);
  auto [error] = co_await socket.async_handshake(address.host_header, address.target, use_tuple);
  if (error) co_return std::unexpected(socket_error("websocket upgrade failed", error));
  co_return qx_remote_protocol::Status{};
}

// A failed opening, and whether the origin could not be reached at all (no TCP connection).
struct OpeningFailure {
  Error error;
  // Set only when `connect_tcp` fails. A bad URL or ticket, a TLS error or a refused upgrade
  // leaves it false, which keeps `open_with_failover` from trying another origin.
  bool origin_unreachable = false;
};
using Opening = std::expected<WebSocketConnection, OpeningFailure>;

// Takes its arguments by value, since the coroutine may run after the caller's own strings are
// gone. The URL and ticket are checked before any network use, and an early return closes the
// socket through the destructors.
asio::awaitable<Opening> open_socket(std::shared_ptr<asio::ssl::context> tls, std::string url,
                                     std::string bearer_ticket) {
  auto address = socket_address(url);
  if (!address) co_return std::unexpected(OpeningFailure{std::move(address.error())});
  if (!is_valid_header_value(bearer_ticket)) {
    co_return std::unexpected(OpeningFailure{Error("session ticket is not a valid header value")});
  }
  const std::string authorization = bearer_ticket.empty() ? std::string() : "Bearer " + bearer_ticket;

  // The caller's own strand when it runs on one. Asio hands a cancellation on to a coroutine on
  // another executor by a posted call that can outlive the wait it cancels (a use after free when
  // the wait ends first); on the caller's strand that call runs at once.
  const auto caller = co_await asio::this_coro::executor;
  // `target` matches only an executor that holds exactly the `Strand` type; anything else gets a
  // new strand on top. The TCP stream and the connection's state then share this one strand.
  const Strand strand =
      caller.target<Strand>() != nullptr ? *caller.target<Strand>() : asio::make_strand(caller);
  beast::tcp_stream tcp_stream(strand);
  if (auto connected = co_await connect_tcp(tcp_stream, *address); !connected) {
    co_return std::unexpected(OpeningFailure{std::move(connected.error()), true});
  }
  std::optional<qx_remote_net::ByteStream> connection;
  if (address->tls) {
    qx_remote_net::TlsStream secured(std::move(tcp_stream), *tls);
    if (auto handshake = co_await secure(secured, *address); !handshake) {
      co_return std::unexpected(OpeningFailure{std::move(handshake.error())});
    }
    connection.emplace(std::move(secured));
  } else {
    connection.emplace(std::move(tcp_stream));
  }
  auto state = std::make_shared<WebSocketConnection::State>(strand, std::move(*connection));
  if (auto opened = co_await upgrade(state->socket, *address, authorization); !opened) {
    co_return std::unexpected(OpeningFailure{std::move(opened.error())});
  }
  co_return WebSocketConnection(std::move(state));
}

asio::awaitable<Result<WebSocketConnection>> open_one(std::shared_ptr<asio::ssl::context> tls,
                                                      std::string url, std::string bearer_ticket) {
  auto opened = co_await open_socket(std::move(tls), std::move(url), std::move(bearer_ticket));
  if (!opened) co_return std::unexpected(std::move(opened.error().error));
  co_return std::move(*opened);
}

// Once over, not round all origins: the opening's own limits then bound the whole of it.
asio::awaitable<Result<WebSocketConnection>> open_with_failover(std::shared_ptr<asio::ssl::context> tls,
                                                                api::ApiClient api, std::string path,
                                                                std::string bearer_ticket) {
  const auto order = api.endpoint_order();
  std::optional<Error> unreachable;
  // Two attempts at most: the order {2, 0, 1} tries origin 2, then 0, and never 1. The TLS context
  // and ticket are copied into each attempt because a second one may need them.
  for (std::size_t attempt = 0; attempt < std::min<std::size_t>(order.size(), 2); ++attempt) {
    const std::size_t origin = order[attempt];
    auto opened = co_await open_socket(tls, websocket_url(api.endpoints()[origin], path), bearer_ticket);
    if (opened) {
      api.mark_active(origin);
      co_return std::move(*opened);
    }
    if (!opened.error().origin_unreachable) co_return std::unexpected(std::move(opened.error().error));
    unreachable = std::move(opened.error().error);
  }
  // Holds the error of the last attempt; the order has to name at least one origin for it to be
  // set.
  co_return std::unexpected(std::move(*unreachable));
}

// Loads no system certificate store: trust comes from the built-in roots, and `extra_authority`,
// when not empty, adds to them rather than replacing them. The options leave TLS 1.2 and newer.
Result<std::shared_ptr<asio::ssl::context>> tls_context(std::string_view extra_authority) {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  boost::system::error_code error;
  context->set_options(asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 |
                           asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1,
                       error);
  const auto roots = api::built_in_root_certificates();
  // Skipped after a failed `set_options`, so that its error is kept for the check below instead of
  // being overwritten.
  if (!error) context->add_certificate_authority(asio::buffer(roots.data(), roots.size()), error);
  if (error) return std::unexpected(socket_error("could not load the built-in root certificates", error));
  if (!extra_authority.empty()) {
    context->add_certificate_authority(asio::buffer(extra_authority.data(), extra_authority.size()), error);
    if (error)
      return std::unexpected(socket_error("could not load the additional certificate authority", error));
  }
  return context;
}

}  // namespace

Result<WebSocketConnector> WebSocketConnector::production() {
  // Parsing the root set takes a while; it is the same for every connection.
  static const auto context = tls_context({});
  if (!context) return std::unexpected(context.error());
  return WebSocketConnector(*context);
}

Result<WebSocketConnector> WebSocketConnector::with_additional_authority(std::string_view pem) {
  auto context = tls_context(pem);
  if (!context) return std::unexpected(context.error());
  return WebSocketConnector(std::move(*context));
}

// Not a coroutine itself: `tls_` is copied into the arguments of `open_one` during the call, so
// this connector need not outlive the wait. `open_on` does the same and also copies the client and
// the path.
asio::awaitable<Result<WebSocketConnection>> WebSocketConnector::open(std::string url,
                                                                      std::string bearer_ticket) const {
  return without_exceptions(open_one(tls_, std::move(url), std::move(bearer_ticket)),
                            "websocket opening was cancelled");
}

asio::awaitable<Result<WebSocketConnection>> WebSocketConnector::open_on(const api::ApiClient& api,
                                                                         std::string_view path,
                                                                         std::string bearer_ticket) const {
  return without_exceptions(open_with_failover(tls_, api, std::string(path), std::move(bearer_ticket)),
                            "websocket opening was cancelled");
}

}  // namespace qx_remote_client_core::websocket
