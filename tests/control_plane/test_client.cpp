/*
 * Gives the tests a client for the control plane over plain HTTP and WebSocket. A device holds its
 * own key and signs what it sends; it has to register first, because the id in the server's answer
 * goes into the signed calls and the presence message that follow. Failed connections, writes and
 * reads are reported through return values: a status of 0, a null pointer, false or an empty
 * optional. The socket runs asynchronous operations on a private io_context and drives it only
 * inside its own calls, so reading looks blocking to a test but still ends at a time limit.
 */
#include "tests/control_plane/test_client.hpp"

#include <boost/asio.hpp>
#include <boost/beast.hpp>

#include "protocol/hashing.hpp"
#include "protocol/signing.hpp"

namespace qx_remote_control_plane_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

HttpAnswer http_request(const Origin& origin, const std::string& method, const std::string& path,
                        const std::string& body, const Headers& headers) {
  asio::io_context context;
  beast::tcp_stream stream(context);
  boost::system::error_code error;
  // The host must be a numeric address: make_address resolves no names, and this overload throws
  // on text it cannot parse.
  stream.socket().connect({asio::ip::make_address(origin.host), origin.port}, error);
  if (error) return {};
  http::request<http::string_body> request{http::string_to_verb(method), path, 11};
  request.set(http::field::host, origin.host);
  // set() replaces a field of the same name, so the last of several equal names wins and a caller
  // can override the Host field.
  for (const auto& [name, value] : headers) request.set(name, value);
  if (!body.empty()) {
    request.set(http::field::content_type, "application/json");
    request.body() = body;
  }
  // Derives Content-Length from the body, so it has to run after the body is in place.
  request.prepare_payload();
  http::write(stream, request, error);
  if (error) return {};
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Replaces Beast's smaller default limit. A body over 64 MiB makes the read fail, which the
  // caller sees as status 0.
  parser.body_limit(64 * 1024 * 1024);
  http::read(stream, buffer, parser, error);
  if (error) return {};
  HttpAnswer answer;
  answer.status = static_cast<int>(parser.get().result_int());
  answer.text = parser.get().body();
  // With exceptions turned off, text that is not JSON gives a discarded value, and the raw answer
  // stays readable in text.
  answer.body = nlohmann::json::parse(answer.text, nullptr, false);
  return answer;
}

Headers signature_headers(const qx_remote_protocol::DeviceKey& key, const std::string& device_id,
                          const std::string& method, const std::string& path, const nlohmann::json& body,
                          std::uint64_t timestamp, const std::string& nonce) {
  const auto text = qx_remote_protocol::request_signing_bytes(method, path, timestamp, nonce, body);
  return {{"x-qx-device-id", device_id},
          {"x-qx-timestamp", std::to_string(timestamp)},
          {"x-qx-nonce", nonce},
          {"x-qx-signature", key.sign_base64url(text.value_or(""))}};
}

TestDevice::TestDevice(Origin origin, std::function<std::int64_t()> clock)
    : origin_(std::move(origin)), clock_(std::move(clock)), key_(qx_remote_protocol::DeviceKey::generate()) {}

HttpAnswer TestDevice::register_as(const std::string& display_name, const std::string& platform) {
  const auto timestamp = static_cast<std::uint64_t>(clock_());
  const std::string nonce = qx_remote_protocol::random_nonce();
  nlohmann::json body{
      {"public_key", key_.public_base64url()},     {"display_name", display_name}, {"platform", platform},
      {"legal_version", "2026-08-25-input-pilot"}, {"timestamp", timestamp},       {"nonce", nonce}};
  // The signed bytes are built before the "signature" member is added, so the signature does not
  // cover itself. It travels in the body because the header form needs a device id, which is only
  // known after this call.
  const auto text = qx_remote_protocol::registration_signing_bytes(timestamp, nonce, body);
  body["signature"] = key_.sign_base64url(text.value_or(""));
  HttpAnswer answer = http_request(origin_, "POST", "/v1/devices/register", body.dump());
  // contains() is false for a discarded or non-object body, so an unexpected answer leaves the
  // previous id in place.
  if (answer.status == 200 && answer.body.contains("device_id"))
    id_ = answer.body["device_id"].get<std::string>();
  return answer;
}

HttpAnswer TestDevice::call(const std::string& method, const std::string& path, const nlohmann::json& body) {
  // The path and body signed here must be the ones sent below. A GET signs its body argument but
  // sends none, so leave that argument at null for GET.
  const auto headers = signature_headers(key_, id_, method, path, body, static_cast<std::uint64_t>(clock_()),
                                         qx_remote_protocol::random_nonce());
  // For other methods a null body is sent as the four characters "null", not as an empty body.
  return http_request(origin_, method, path, method == "GET" ? std::string() : body.dump(), headers);
}

nlohmann::json TestDevice::presence_authentication(std::optional<std::int64_t> signed_at) const {
  // The clock is read even when a time is passed in, because the argument of value_or is evaluated
  // first.
  const auto timestamp = static_cast<std::uint64_t>(signed_at.value_or(clock_()));
  const std::string nonce = qx_remote_protocol::random_nonce();
  const auto text =
      qx_remote_protocol::request_signing_bytes("GET", "/v1/ws/presence", timestamp, nonce, nullptr);
  return {{"type", "authenticate"},
          {"device_id", id_},
          {"timestamp", timestamp},
          {"nonce", nonce},
          {"signature", key_.sign_base64url(text.value_or(""))}};
}

// The context is declared first because the socket is built on it and has to be destroyed before
// it.
struct TestSocket::Impl {
  asio::io_context context;
  websocket::stream<asio::ip::tcp::socket> socket{context};
};

TestSocket::TestSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TestSocket::~TestSocket() {
  close();
}

std::unique_ptr<TestSocket> TestSocket::open(const Origin& origin, const std::string& path,
                                             const std::optional<std::string>& ticket) {
  auto impl = std::make_unique<Impl>();
  boost::system::error_code error;
  impl->socket.next_layer().connect({asio::ip::make_address(origin.host), origin.port}, error);
  if (error) return nullptr;
  impl->socket.read_message_max(8 * 1024 * 1024);
  if (ticket) {
    // The decorator edits the upgrade request, so it must be set before the handshake. The lambda
    // owns its copy of the header value.
    impl->socket.set_option(
        websocket::stream_base::decorator([value = "Bearer " + *ticket](websocket::request_type& request) {
          request.set("authorization", value);
        }));
  }
  impl->socket.handshake(origin.host + ":" + std::to_string(origin.port), path, error);
  if (error) return nullptr;
  // The constructor is private, which rules out make_unique here.
  return std::unique_ptr<TestSocket>(new TestSocket(std::move(impl)));
}

bool TestSocket::send(const std::string& text) {
  boost::system::error_code error;
  impl_->socket.text(true);
  impl_->socket.write(asio::buffer(text), error);
  return !error;
}

// Has three outcomes: a message, a timeout with timed_out set, or a close or other error with
// neither. The handler writes to locals of this call, so it must have run before the function
// returns.
TestSocket::Read TestSocket::read(std::chrono::milliseconds limit) {
  beast::flat_buffer buffer;
  boost::system::error_code error;
  bool done = false;
  impl_->socket.async_read(buffer, [&](const boost::system::error_code& result, std::size_t) {
    error = result;
    done = true;
  });
  // A context that ran out of work stays stopped; without restart() the next run would return at
  // once and look like a timeout.
  impl_->context.restart();
  impl_->context.run_for(limit);
  if (!done) {
    // Nothing came in time: give up the socket and let the read finish before its buffer goes.
    boost::system::error_code ignored;
    impl_->socket.next_layer().close(ignored);
    impl_->context.restart();
    impl_->context.run();
    return Read{std::nullopt, true};
  }
  if (error) return Read{std::nullopt, false};
  return Read{beast::buffers_to_string(buffer.data()), false};
}

std::optional<std::string> TestSocket::receive(std::chrono::milliseconds limit) {
  return read(limit).text;
}

std::optional<nlohmann::json> TestSocket::receive_json(std::chrono::milliseconds limit) {
  auto text = receive(limit);
  if (!text) return std::nullopt;
  auto value = nlohmann::json::parse(*text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

bool TestSocket::closed_within(std::chrono::milliseconds limit) {
  // The deadline is fixed once, so messages do not extend it: with a limit of 1000 ms and a
  // message after 400 ms, the next read gets about 600 ms.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) return false;
    const Read next = read(left);
    // A read error counts as closed; a timeout does not, and it has already shut the socket.
    if (!next.text) return !next.timed_out;
  }
}

void TestSocket::close() {
  if (!impl_ || !impl_->socket.is_open()) return;
  // The close handshake waits for the server's answer; bounded like every other wait here.
  impl_->socket.async_close(websocket::close_code::normal, [](const boost::system::error_code&) {});
  impl_->context.restart();
  // Zero means that no handler ran in two seconds. Some may have run without completing the
  // handshake, hence the second check; the TCP socket is then closed and the pending handler
  // drained.
  if (impl_->context.run_for(std::chrono::seconds(2)) == 0 || impl_->socket.is_open()) {
    boost::system::error_code ignored;
    impl_->socket.next_layer().close(ignored);
    impl_->context.restart();
    impl_->context.run();
  }
}

}  // namespace qx_remote_control_plane_test
