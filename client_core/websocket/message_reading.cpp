/*
 * Reads single JSON messages from a WebSocket and turns the socket's end, time limits and parse
 * failures into results. The two general readers share one loop that skips binary messages; the
 * check of the opening answer instead judges the very first message, whatever its kind.
 */
#include "client_core/websocket/message_reading.hpp"

#include "client_core/websocket/json_message.hpp"

namespace qx_remote_client_core::websocket {

namespace asio = boost::asio;
using qx_remote_protocol::fail;
using qx_remote_protocol::Result;
using Clock = std::chrono::steady_clock;

namespace {

asio::awaitable<Result<std::optional<nlohmann::json>>> next_text_message(WebSocketConnection& socket,
                                                                         std::optional<Clock::duration> limit,
                                                                         const char* closed_message) {
  // The limit becomes one fixed deadline, so skipped binary messages do not extend it: with 10 s
  // and a binary message after 4 s, the next receive gets 6 s.
  const auto deadline = limit ? std::optional(Clock::now() + *limit) : std::nullopt;
  for (;;) {
    auto incoming =
        co_await socket.receive(deadline ? std::optional(*deadline - Clock::now()) : std::nullopt);
    if (!incoming) co_return std::unexpected(incoming.error());
    switch (incoming->kind) {
      case Incoming::Kind::Binary:
        continue;
      case Incoming::Kind::Closed:
        co_return fail(closed_message);
      case Incoming::Kind::TimeLimit:
        // An empty optional inside a successful result: running out of time is not an error here.
        co_return std::nullopt;
      case Incoming::Kind::Text:
        break;
    }
    auto message = parse_json_message(incoming->data);
    if (!message) co_return std::unexpected(message.error());
    co_return std::move(*message);
  }
}

}  // namespace

asio::awaitable<Result<nlohmann::json>> next_json(WebSocketConnection& socket, const char* closed_message) {
  auto message = co_await next_text_message(socket, std::nullopt, closed_message);
  if (!message) co_return std::unexpected(message.error());
  // The second dereference needs a message to be there: only a time limit gives an empty optional,
  // and none is passed here.
  co_return std::move(**message);
}

asio::awaitable<Result<std::optional<nlohmann::json>>> next_json_within(WebSocketConnection& socket,
                                                                        Clock::duration limit,
                                                                        const char* closed_message) {
  // Not a coroutine itself: it hands back the inner one, so `socket` and `closed_message` must
  // stay valid until that has finished.
  return next_text_message(socket, limit, closed_message);
}

asio::awaitable<qx_remote_protocol::Status> expect_opening_answer(WebSocketConnection& socket,
                                                                  Clock::duration limit,
                                                                  std::string_view type,
                                                                  OpeningAnswerTexts texts) {
  auto first = co_await socket.receive(limit);
  if (!first) co_return std::unexpected(first.error());
  switch (first->kind) {
    case Incoming::Kind::Closed:
      co_return fail(texts.closed);
    case Incoming::Kind::TimeLimit:
      co_return fail(texts.timed_out);
    case Incoming::Kind::Text:
    case Incoming::Kind::Binary:
      break;
  }
  auto answer = parse_json_message(first->data);
  if (!answer) co_return std::unexpected(answer.error());
  const auto found = answer->find("type");
  // `find` gives the end for JSON that is not an object, so an array or a number is refused as
  // well. The string test must come before `get_ref`, which throws on another type.
  if (found == answer->end() || !found->is_string() || found->get_ref<const std::string&>() != type) {
    co_return fail(texts.refused);
  }
  co_return qx_remote_protocol::Status{};
}

}  // namespace qx_remote_client_core::websocket
