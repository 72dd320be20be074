/*
 * Exercises a session socket from its opening to its end against scripted servers. The cases cover
 * the ticket in the upgrade request, the wait for the "ready" frame, sending, receiving and
 * closing, with the errors each stage reports. Most tests begin once "ready" has been taken in and
 * then check not just one result but whether the same connection still works afterwards: a bad
 * message, a timeout or a cancelled read leaves it usable, while an abandoned send closes it. Time
 * limits are checked with generous slack, so that slow machines do not fail them.
 */
#include "client_core/websocket/session_connection.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/post.hpp>

#include "tests/client_core/websocket/scripted_websocket_server.hpp"
#include "tests/client_core/websocket/websocket_test_runtime.hpp"
#include "tests/support/nesting_cases.hpp"

namespace qx_remote_client_core::websocket {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using qx_remote_test::ScriptedWebSocketServer;
using Step = ScriptedWebSocketServer::Step;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const json ready = {{"type", "ready"}};

class SessionConnectionTest : public qx_remote_test::WebSocketTestRuntime {
 protected:
  qx_remote_protocol::Result<SessionConnection> connect(ScriptedWebSocketServer& server,
                                                        std::string ticket = "t-1",
                                                        std::chrono::milliseconds ready_wait = 10s) {
    auto api = api_client({server.origin()});
    auto connector = WebSocketConnector::production();
    EXPECT_TRUE(connector.has_value());
    return run(SessionConnection::connect(api, std::move(ticket), *connector, ready_wait));
  }

  // For tests about what follows the opening. The script must start with "ready", which connect()
  // consumes, so next() begins with the script's second step.
  SessionConnection connected(ScriptedWebSocketServer& server) {
    auto connection = connect(server);
    EXPECT_TRUE(connection.has_value()) << connection.error().to_string();
    return std::move(*connection);
  }
};

TEST_F(SessionConnectionTest, OpensWithTheTicketAsBearerSendsSortedCompactJsonAndClosesWhenDropped) {
  ScriptedWebSocketServer server({ScriptedWebSocketServer::send(ready)});
  {
    // Leaving this block destroys the connection, and that alone has to close the socket, as
    // nothing here calls finish().
    auto connection = connected(server);
    auto sent =
        run(connection.send(json{{"type", "signal"}, {"seq", 0}, {"payload", {{"kind", "x"}, {"a", 1}}}}));
    ASSERT_TRUE(sent.has_value()) << sent.error().to_string();
  }
  // The server reads until the client's close frame.
  ASSERT_TRUE(server.finished_within(10s));
  EXPECT_EQ(server.authorization(), "Bearer t-1");
  // The message was written as type, seq, payload but must arrive as payload, seq, type, with "a"
  // before "kind" inside the payload and no spaces. Keys are sorted at every level, not just the
  // outer one.
  EXPECT_THAT(server.received_texts(),
              ElementsAre(R"({"payload":{"a":1,"kind":"x"},"seq":0,"type":"signal"})"));
}

TEST_F(SessionConnectionTest, FirstFrameDecidesWhetherTheTicketWasAccepted) {
  struct Case {
    const char* name;
    std::vector<Step> script;
    const char* expected_error;  // nullptr: ready
  };
  // What counts is a "type" member holding the text "ready": extra members and a binary frame do
  // no harm, while a number as type is refused without an exception. A close frame and a bare TCP
  // drop give the same error, so a caller cannot tell them apart by the message.
  const Case cases[] = {
      {"ready", {ScriptedWebSocketServer::send({{"type", "ready"}, {"extra", 1}})}, nullptr},
      {"ready as a binary frame", {ScriptedWebSocketServer::send_binary(R"({"type":"ready"})")}, nullptr},
      {"peer.ready before ready",
       {ScriptedWebSocketServer::send({{"type", "peer.ready"}})},
       "session ticket was not accepted"},
      {"no type", {ScriptedWebSocketServer::send({{"kind", "ready"}})}, "session ticket was not accepted"},
      {"type not text", {ScriptedWebSocketServer::send({{"type", 1}})}, "session ticket was not accepted"},
      {"not JSON", {ScriptedWebSocketServer::send_text("ready")}, "received message is not JSON"},
      {"close frame first", {ScriptedWebSocketServer::close()}, "session socket closed before ready"},
      {"connection dropped first", {ScriptedWebSocketServer::drop()}, "session socket closed before ready"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWebSocketServer server(c.script);
    auto connection = connect(server);
    if (c.expected_error == nullptr) {
      EXPECT_TRUE(connection.has_value()) << connection.error().to_string();
    } else {
      ASSERT_FALSE(connection.has_value());
      EXPECT_EQ(connection.error().message(), c.expected_error);
    }
  }
}

// The socket goes to the origin that answered last; only an origin that cannot be reached at all is
// passed over, once, and the one that answered then serves the HTTPS calls first too.
TEST_F(SessionConnectionTest, OpeningPassesOverAnUnreachableOriginOnce) {
  struct Case {
    const char* name;
    bool primary_listens;
    bool secondary_listens;
    const char* expected_error;  // nullptr: opened on the secondary
  };
  // The middle case marks the boundary: a primary that accepted the connection and then failed has
  // answered, so its error is final and the reachable secondary must not be tried.
  const Case cases[] = {
      {"primary refuses the connection", false, true, nullptr},
      {"primary accepts and then drops the socket", true, true, "session socket closed before ready"},
      {"neither can be reached", false, false, "could not connect to 127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both servers run in every case. The flags decide whether the client is given a server's real
    // origin or an unreachable one in its place.
    ScriptedWebSocketServer primary({ScriptedWebSocketServer::drop()});
    ScriptedWebSocketServer secondary({ScriptedWebSocketServer::send(ready)});
    auto api = api_client({c.primary_listens ? primary.origin() : unreachable_origin(),
                           c.secondary_listens ? secondary.origin() : unreachable_origin()});
    auto connector = WebSocketConnector::production();
    ASSERT_TRUE(connector.has_value());
    auto connection = run(SessionConnection::connect(api, "t-1", *connector, 10s));
    if (c.expected_error == nullptr) {
      ASSERT_TRUE(connection.has_value()) << connection.error().to_string();
      EXPECT_EQ(secondary.authorization(), "Bearer t-1");
      // Position 1 is the secondary. Having answered, it moves to the front of the order that
      // later calls follow.
      EXPECT_EQ(api.endpoint_order().front(), 1u);
    } else {
      ASSERT_FALSE(connection.has_value());
      EXPECT_THAT(connection.error().to_string(), HasSubstr(c.expected_error));
      // With a dropped primary this proves the secondary was left alone; in the last case its
      // address was not given to the client at all. The order then has to stay as it was, with the
      // primary first.
      EXPECT_EQ(secondary.connections(), 0);
      EXPECT_EQ(api.endpoint_order().front(), 0u);
    }
  }
}

// A control plane that stops reading: a send that cannot complete fails at its limit, or as soon as
// the local stop is requested, and the socket is closed (it may hold part of a message). A send the
// socket can take at once still goes out after the stop was requested.
TEST_F(SessionConnectionTest, SendToASocketNobodyReadsEndsAtItsLimitOrAtTheLocalStop) {
  struct Case {
    const char* name;
    std::chrono::milliseconds limit;
    bool stop_requested;
    const char* cause;
  };
  // The second case has a 120 s limit so that only the stop can end its send within the 60 s
  // checked below.
  const Case cases[] = {
      {"limit", 1500ms, false, "peer did not take the message within the send limit"},
      {"local stop", 120s, true, "send abandoned for the local stop"},
  };
  // At 1 MiB a message, a few sends are enough to fill the buffers between the client and a server
  // that does not read.
  const json large = {{"type", "relay"}, {"payload", std::string(1024 * 1024, 'x')}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedWebSocketServer server({ScriptedWebSocketServer::send(ready), ScriptedWebSocketServer::stall()});
    auto connection = connected(server);
    // A lambda, so that each send gets a limit of its own. In the second case its stop condition
    // is true from the very first send.
    auto limit = [&] { return SendLimit::within(c.limit, [&] { return c.stop_requested; }); };
    ASSERT_TRUE(run(connection.send(json{{"type", "small"}}, limit())));

    qx_remote_protocol::Status sent;
    auto started = std::chrono::steady_clock::now();
    // How much the system buffers take differs between machines, so sends repeat until one fails,
    // up to 64 MiB in all. The clock restarts with each attempt, so `waited` covers the failing
    // send alone. An untouched Status counts as success, which lets the loop begin.
    for (int attempt = 0; attempt < 64 && sent; ++attempt) {
      started = std::chrono::steady_clock::now();
      sent = run(connection.send(large, limit()));
    }
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().to_string(), std::string("websocket write failed: ") + c.cause);
    if (!c.stop_requested) {
      // Applies to the limit case alone: a send ended by the stop may fail long before its limit.
      EXPECT_GE(waited, c.limit);
    }
    // For the limit case this is the tighter bound, 1.5 s + 10 s = 11.5 s. For the stop it would
    // allow 130 s, so there the 60 s bound on the next line is the one that matters.
    EXPECT_LT(waited, c.limit + 10s);
    EXPECT_LT(waited, 60s);
    // The socket is gone: nothing more is sent or received on it.
    EXPECT_FALSE(run(connection.send(json{{"type", "late"}})));
    EXPECT_FALSE(run(connection.next()));
  }
}

// The end of a session does not wait the handshake's 30 s for a control plane that stopped reading.
TEST_F(SessionConnectionTest, FinishDoesNotWaitLongForAnUnansweredClose) {
  // The stalled server never reads the close frame and so never answers it, which leaves finish()
  // to give up by itself.
  ScriptedWebSocketServer server({ScriptedWebSocketServer::send(ready), ScriptedWebSocketServer::stall()});
  auto connection = connected(server);
  const auto started = std::chrono::steady_clock::now();
  // The wrapper turns finish() into a coroutine with a value for run() to hand back. The lambda is
  // a temporary that captures by reference, so the coroutine has to be done before this statement
  // ends.
  run([&]() -> boost::asio::awaitable<bool> {
    co_await connection.finish();
    co_return true;
  }());
  EXPECT_LT(std::chrono::steady_clock::now() - started, SessionConnection::close_limit + 10s);
}

TEST_F(SessionConnectionTest, TicketThatIsNotAHeaderValueFailsBeforeAnyTraffic) {
  // The first ticket would start a second header line. The one with a NUL is given its length of
  // 3, since otherwise the string would stop at the NUL and become the valid "a". The last two are
  // the highest control character below the space and DEL.
  for (const auto& ticket : std::vector<std::string>{"abc\r\nx-injected: 1", {"a\0b", 3}, "a\x1f", "a\x7f"}) {
    ScriptedWebSocketServer server({ScriptedWebSocketServer::send(ready)});
    auto connection = connect(server, ticket);
    ASSERT_FALSE(connection.has_value());
    EXPECT_EQ(connection.error().message(), "session ticket is not a valid header value");
    // No connection at all: the ticket is checked before connecting, not when the request is
    // written.
    EXPECT_EQ(server.connections(), 0);
  }
}

TEST_F(SessionConnectionTest, WaitForReadyIsBounded) {
  // With an empty script the server accepts the upgrade and then just reads, so "ready" never
  // comes and the 200 ms wait has to end the attempt.
  ScriptedWebSocketServer server({});
  auto connection = connect(server, "t-1", 200ms);
  ASSERT_FALSE(connection.has_value());
  EXPECT_EQ(connection.error().message(), "timed out waiting for the session socket to be ready");
}

TEST_F(SessionConnectionTest, NextSkipsPingsAndBinaryMessagesAndReturnsTheFirstText) {
  // The binary message is skipped here although connect() accepts "ready" in a binary frame: the
  // two follow different rules. One next() call has to get past both pings and the binary message.
  ScriptedWebSocketServer server({ScriptedWebSocketServer::send(ready), ScriptedWebSocketServer::ping(),
                                  ScriptedWebSocketServer::send_binary("\x01\x02"),
                                  ScriptedWebSocketServer::ping(),
                                  ScriptedWebSocketServer::send({{"type", "peer.ready"}})});
  auto connection = connected(server);
  auto message = run(connection.next());
  ASSERT_TRUE(message.has_value()) << message.error().to_string();
  EXPECT_EQ(*message, json({{"type", "peer.ready"}}));
}

TEST_F(SessionConnectionTest, NextReportsTheEndOfTheSocketEveryTime) {
  for (const auto& end : {ScriptedWebSocketServer::close(), ScriptedWebSocketServer::drop()}) {
    ScriptedWebSocketServer server({ScriptedWebSocketServer::send(ready), end});
    auto connection = connected(server);
    // The second call must report the same end again, rather than wait on a dead socket or give
    // another error.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto message = run(connection.next());
      ASSERT_FALSE(message.has_value());
      EXPECT_EQ(message.error().message(), "session socket closed");
    }
  }
}

TEST_F(SessionConnectionTest, NextReturnsTheParserErrorForTextThatIsNotJson) {
  ScriptedWebSocketServer server({ScriptedWebSocketServer::send(ready),
                                  ScriptedWebSocketServer::send_text("{\"type\":"),
                                  ScriptedWebSocketServer::send({{"type", "stop"}})});
  auto connection = connected(server);
  // The text breaks off after the colon. message() gives the general error, and to_string() adds
  // the parser's own cause to it.
  auto broken = run(connection.next());
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message(), "received message is not JSON");
  EXPECT_THAT(broken.error().to_string(), HasSubstr("parse error"));
  // One bad message does not break the socket.
  auto next = run(connection.next());
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ((*next)["type"], "stop");
}

TEST_F(SessionConnectionTest, NextRefusesAMessageNestedPastTheLimitAndReadsOn) {
  const auto cases = qx_remote_test::nesting_cases();
  std::vector<Step> script{ScriptedWebSocketServer::send(ready)};
  // One frame for each case, in order, so the loop below can pair each next() with its case. A
  // refused message has to be consumed whole, or later results would shift.
  for (const auto& c : cases) script.push_back(ScriptedWebSocketServer::send_text(c.text));
  ScriptedWebSocketServer server(std::move(script));
  auto connection = connected(server);
  for (const auto& c : cases) {
    auto message = run(connection.next());
    if (c.within_limit) {
      EXPECT_TRUE(message.has_value()) << c.name;
    } else {
      ASSERT_FALSE(message.has_value()) << c.name;
      EXPECT_EQ(message.error().to_string(),
                "received message is not JSON: invalid JSON: JSON nesting is too deep")
          << c.name;
    }
  }
}

// A relay could otherwise pass on a frame whose header says one size to the reader while the
// header that was sealed says another, or an input record read differently by the two ends.
TEST_F(SessionConnectionTest, NextRefusesAMessageThatRepeatsAMemberAndReadsOn) {
  // The repeats sit at different depths: in the outer object, in a header three levels down and in
  // an envelope two levels down. A check on the top level alone would miss the last two. A reader
  // that keeps the last value would take the first message for a "stop" and the second for a frame
  // 320 wide, while one that keeps the first would see "relay" and 99999.
  const struct {
    const char* name;
    std::string text;
    std::string cause;
  } cases[] = {
      {"envelope", R"({"type":"relay","type":"stop","seq":1,"payload":{}})", R"(repeated member "type")"},
      {"frame header",
       R"({"type":"relay","seq":2,"payload":{"kind":"frame","envelope":{"header":{"width":99999,"width":320,)"
       R"("height":180},"nonce":"","ciphertext":""}}})",
       R"(repeated member "width")"},
      {"encrypted input",
       R"({"type":"relay","seq":3,"payload":{"kind":"input","envelope":{"nonce":"a","nonce":"b"}}})",
       R"(repeated member "nonce")"},
  };
  std::vector<Step> script{ScriptedWebSocketServer::send(ready)};
  for (const auto& c : cases) script.push_back(ScriptedWebSocketServer::send_text(c.text));
  script.push_back(ScriptedWebSocketServer::send({{"type", "stop"}}));
  ScriptedWebSocketServer server(std::move(script));
  auto connection = connected(server);
  for (const auto& c : cases) {
    auto message = run(connection.next());
    ASSERT_FALSE(message.has_value()) << c.name;
    EXPECT_EQ(message.error().message(), "received message is not JSON") << c.name;
    EXPECT_THAT(message.error().to_string(), HasSubstr(c.cause)) << c.name;
  }
  // The "stop" follows the three refused messages directly, so getting it now shows that each
  // refusal used up exactly one message.
  auto next = run(connection.next());
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ((*next)["type"], "stop");
}

TEST_F(SessionConnectionTest, CarriesMessagesLargerThanTwoMebibytes) {
  // 3 MiB is 3,145,728 bytes in one message, so a read limit of 2 MiB would end the socket here.
  const std::string large(3 * 1024 * 1024, 'x');
  ScriptedWebSocketServer server({ScriptedWebSocketServer::send(ready),
                                  ScriptedWebSocketServer::send({{"type", "relay"}, {"payload", large}})});
  auto connection = connected(server);
  auto message = run(connection.next());
  ASSERT_TRUE(message.has_value()) << message.error().to_string();
  EXPECT_EQ((*message)["payload"].get<std::string>().size(), large.size());
}

TEST_F(SessionConnectionTest, NextWithinGivesNothingWhenTheLimitPassesAndKeepsTheSocketUsable) {
  // The receive step holds "stop" back until the client has sent something. Without it, "stop"
  // could arrive within the 100 ms and the first call would not come back empty.
  ScriptedWebSocketServer server({ScriptedWebSocketServer::send(ready), ScriptedWebSocketServer::receive(),
                                  ScriptedWebSocketServer::send({{"type", "stop"}})});
  auto connection = connected(server);
  auto nothing = run(connection.next_within(100ms));
  ASSERT_TRUE(nothing.has_value()) << nothing.error().to_string();
  EXPECT_FALSE(nothing->has_value());

  ASSERT_TRUE(run(connection.send(json{{"type", "go"}})).has_value());
  // The earlier wait was abandoned while a read was under way, so this call shows that the message
  // arriving afterwards is not lost.
  auto message = run(connection.next_within(10s));
  ASSERT_TRUE(message.has_value() && message->has_value());
  EXPECT_EQ((**message)["type"], "stop");
}

TEST_F(SessionConnectionTest, CancelledNextReturnsAnErrorAndLeavesTheSocketUsable) {
  // The server waits for a text before it sends "stop", so the first next() has nothing to return
  // and can end only by being cancelled.
  ScriptedWebSocketServer server({ScriptedWebSocketServer::send(ready), ScriptedWebSocketServer::receive(),
                                  ScriptedWebSocketServer::send({{"type", "stop"}})});
  auto connection = connected(server);

  boost::asio::cancellation_signal stop;
  // start() returns a future without waiting, which leaves this thread free to request the
  // cancellation while next() is pending.
  auto waiting = start(connection.next(), stop.slot());
  // Posted to the context instead of being emitted from the test's thread, because a
  // cancellation_signal has no locking of its own.
  boost::asio::post(io_, [&] { stop.emit(boost::asio::cancellation_type::terminal); });
  auto cancelled = waiting.get();
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_THAT(cancelled.error().message(), HasSubstr("was cancelled"));

  // The cancelled read must not have closed the socket: this send releases the server's receive
  // step, and the "stop" that follows must reach the next read.
  ASSERT_TRUE(run(connection.send(json{{"type", "go"}})).has_value());
  auto message = run(connection.next());
  ASSERT_TRUE(message.has_value()) << message.error().to_string();
  EXPECT_EQ((*message)["type"], "stop");
}

}  // namespace
}  // namespace qx_remote_client_core::websocket
