/*
 * Fixes the wire format of the client's API operations and the way they read answers, using a
 * scripted server that returns 200 with a chosen body. Operations with different result types are
 * reduced to one signature, so tables of cases can drive them through the same loop. send_one()
 * runs one call against a new server and hands back the received request, whose signature
 * expect_verifiable_signature() then checks from the received parts. The last test reverses the
 * view: the server's body decides whether an operation succeeds, falls back to a default or fails
 * with a fixed message.
 */
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client_core/api/operations.hpp"
#include "protocol/device_key.hpp"
#include "protocol/signing.hpp"
#include "tests/client_core/api/scripted_http_server.hpp"
#include "tests/support/api_test_support.hpp"

namespace qx_remote_client_core::api {
namespace {

using nlohmann::json;
using qx_remote_test::run_awaitable;
using qx_remote_test::ScriptedHttpServer;
using Request = ScriptedHttpServer::Request;

// One call of an operation, reduced to success or failure.
using Operation = std::function<boost::asio::awaitable<qx_remote_protocol::Status>(
    const ApiClient&, const store::DeviceRecord&)>;

// Drops the value and keeps the error, so that operations returning a code, a session or a list
// fit the Operation type. Tests that need the value have to check it before this call.
template <typename T>
qx_remote_protocol::Status status_of(const qx_remote_protocol::Result<T>& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

// Sends one operation to a server that gives `answer`; returns what the server received.
Request send_one(const Operation& operation, const std::string& answer = "{}") {
  ScriptedHttpServer server([answer](const Request&) { return ScriptedHttpServer::Respond{200, answer}; });
  const ApiClient client = qx_remote_test::client_for({server.base_url()});
  // Has to be the same identity that expect_verifiable_signature() uses; both rely on
  // registered_record() giving the same key each time.
  const store::DeviceRecord record = qx_remote_test::registered_record();
  auto status = run_awaitable(operation(client, record));
  EXPECT_TRUE(status) << status.error().to_string();
  const auto requests = server.requests();
  // Exactly one request also rules out a silent retry. The check does not stop the function, so an
  // empty list yields a default Request instead of a call to front() on nothing.
  EXPECT_EQ(requests.size(), 1u);
  return requests.empty() ? Request{} : requests.front();
}

// The server's side of the check: rebuild the signing text from what arrived and verify it.
void expect_verifiable_signature(const Request& request) {
  const store::DeviceRecord record = qx_remote_test::registered_record();
  // A GET sends no body but is signed as if it carried JSON null. For other methods the text is
  // parsed again, so the body "null" of a heartbeat gives the same null value.
  const json body = request.method == "GET" ? json(nullptr) : json::parse(request.body);
  // A missing header is replaced by 0 or an empty string, so it shows up as a failed check and not
  // as access to an empty optional.
  const auto text = qx_remote_protocol::request_signing_bytes(
      request.method, request.target, std::stoull(request.header("x-qx-timestamp").value_or("0")),
      request.header("x-qx-nonce").value_or(""), body);
  ASSERT_TRUE(text);
  EXPECT_TRUE(qx_remote_protocol::verify_signature_base64url(record.key().public_base64url(), *text,
                                                             request.header("x-qx-signature").value_or("")))
      << request.method << " " << request.target;
}

// Keeps the order of arrival, which lets a test compare the sequence as well as the names. An
// empty result means that no signing header was sent, as the registration test expects.
std::vector<std::string> header_names(const Request& request) {
  std::vector<std::string> names;
  for (const auto& [name, value] : request.headers) {
    if (name.starts_with("x-qx-")) names.push_back(name);
  }
  return names;
}

TEST(RequestShape, SignedGetCarriesTheFourHeadersInOrderAndNoBody) {
  const Request request =
      send_one([](const ApiClient& api,
                  const store::DeviceRecord& record) -> boost::asio::awaitable<qx_remote_protocol::Status> {
        co_return status_of(co_await api.signed_json(record, "GET", "/v1/sessions/pending", nullptr));
      });
  EXPECT_EQ(header_names(request),
            (std::vector<std::string>{"x-qx-device-id", "x-qx-timestamp", "x-qx-nonce", "x-qx-signature"}));
  EXPECT_EQ(request.header("x-qx-device-id"), "device-7");
  EXPECT_EQ(request.header("x-qx-nonce")->size(), 22u);
  // A 64-byte signature is 512 bits; at 6 bits per character, unpadded base64url needs 86
  // characters.
  EXPECT_EQ(request.header("x-qx-signature")->size(), 86u);
  EXPECT_EQ(request.header("user-agent"), "qx_remote-client/0.5.10");
  EXPECT_EQ(request.body, "");
  EXPECT_EQ(request.header("content-length").value_or("0"), "0");
  expect_verifiable_signature(request);
}

TEST(RequestShape, MethodIsSentAndSignedInUpperCase) {
  const Request request =
      send_one([](const ApiClient& api,
                  const store::DeviceRecord& record) -> boost::asio::awaitable<qx_remote_protocol::Status> {
        co_return status_of(co_await api.signed_json(record, "post", "/v1/devices/heartbeat", nullptr));
      });
  // The helper rebuilds the text with the received method, so the signature must fit "POST"
  // although the caller passed "post".
  EXPECT_EQ(request.method, "POST");
  expect_verifiable_signature(request);
}

struct OperationCase {
  // Printed with a failure, and also used by the loop to choose the server's answer, so renaming
  // create_pairing_code or a case that starts with request_session changes what the client
  // receives.
  const char* name;
  Operation operation;
  const char* method;
  const char* target;
  const char* body;  // exact text on the wire
};

TEST(RequestShape, EveryOperationSendsItsSignedMethodPathAndBody) {
  using Call = boost::asio::awaitable<qx_remote_protocol::Status>;
  using Record = const store::DeviceRecord&;
  // Bodies are compared as text, not as JSON. nlohmann::json writes the members of an object in
  // alphabetical order, so the expected strings list requested_permissions before target_device_id
  // whatever order they were set in. A POST without content still sends the four characters null.
  const OperationCase cases[] = {
      {"heartbeat", [](const ApiClient& a, Record r) -> Call { co_return co_await heartbeat(a, r); }, "POST",
       "/v1/devices/heartbeat", "null"},
      {"accept_legal", [](const ApiClient& a, Record r) -> Call { co_return co_await accept_legal(a, r); },
       "POST", "/v1/devices/legal-acceptance", R"({"legal_version":"2026-08-25-input-pilot"})"},
      {"create_pairing_code",
       [](const ApiClient& a, Record r) -> Call { co_return status_of(co_await create_pairing_code(a, r)); },
       "POST", "/v1/pairing-codes", "null"},
      {"claim_pairing_code",
       [](const ApiClient& a, Record r) -> Call {
         co_return status_of(co_await claim_pairing_code(a, r, "12345678"));
       },
       "POST", "/v1/pairings/claim", R"({"code":"12345678"})"},
      {"create_address_book_group",
       [](const ApiClient& a, Record r) -> Call {
         co_return co_await create_address_book_group(a, r, "Family", std::nullopt);
       },
       "POST", "/v1/address-book/groups", R"({"name":"Family","parent_group_id":null})"},
      {"create_address_book_subgroup",
       [](const ApiClient& a, Record r) -> Call {
         co_return co_await create_address_book_group(a, r, "Kids", "g-1");
       },
       "POST", "/v1/address-book/groups", R"({"name":"Kids","parent_group_id":"g-1"})"},
      {"move_to_top_level",
       [](const ApiClient& a, Record r) -> Call {
         co_return co_await move_address_book_device(a, r, "d-1", std::nullopt, std::nullopt);
       },
       "PUT", "/v1/address-book/devices/d-1", R"({"alias":null,"group_id":null})"},
      {"move_with_alias",
       [](const ApiClient& a, Record r) -> Call {
         co_return co_await move_address_book_device(a, r, "d/1", "Mum", "g-2");
       },
       "PUT", "/v1/address-book/devices/d%2F1", R"({"alias":"Mum","group_id":"g-2"})"},
      {"request_session_with_input",
       [](const ApiClient& a, Record r) -> Call {
         co_return status_of(co_await request_session(a, r, "d-1", true));
       },
       "POST", "/v1/sessions",
       R"({"requested_permissions":["screen_view","remote_input"],"target_device_id":"d-1"})"},
      {"request_session_view_only",
       [](const ApiClient& a, Record r) -> Call {
         co_return status_of(co_await request_session(a, r, "d-1", false));
       },
       "POST", "/v1/sessions", R"({"requested_permissions":["screen_view"],"target_device_id":"d-1"})"},
      {"reject_session",
       [](const ApiClient& a, Record r) -> Call { co_return co_await reject_session(a, r, "s-1"); }, "POST",
       "/v1/sessions/s-1/reject", "null"},
      {"end_hostile_session_id",
       [](const ApiClient& a, Record r) -> Call {
         // Slashes are escaped and dots are not: "../../devices" becomes "..%2F..%2Fdevices",
         // which keeps the id inside one path segment between sessions and end.
         co_return co_await end_session(a, r, "../../devices/heartbeat");
       },
       "POST", "/v1/sessions/..%2F..%2Fdevices%2Fheartbeat/end", "null"},
      {"report_connectivity",
       [](const ApiClient& a, Record r) -> Call {
         json report = json::object();
         report["route"] = "relay";
         report["protocol"] = nullptr;
         co_return co_await report_connectivity(a, r, "s-1", std::move(report));
       },
       "POST", "/v1/sessions/s-1/connectivity", R"({"protocol":null,"route":"relay"})"},
  };
  for (const OperationCase& c : cases) {
    SCOPED_TRACE(c.name);
    // request_session and create_pairing_code fail without a session_id or code in the answer, and
    // send_one() expects success. The other operations in the table accept an empty object;
    // claim_pairing_code, for example, then reports no target.
    const std::string answer = std::string(c.name).starts_with("request_session") ? R"({"session_id":"s-1"})"
                               : std::string(c.name) == "create_pairing_code"     ? R"({"code":"12345678"})"
                                                                                  : "{}";
    const Request request = send_one(c.operation, answer);
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.target, c.target);
    EXPECT_EQ(request.body, c.body);
    EXPECT_EQ(request.header("content-type"), "application/json");
    expect_verifiable_signature(request);
  }
}

TEST(RequestShape, AcceptSendsTheGrantedPermissionsAndReadsTheAcceptedRecord) {
  const json accepted{{"session_id", "s-1"},
                      {"state", "accepted"},
                      {"ticket", "ticket-1"},
                      {"expires_in_seconds", 90},
                      {"turn",
                       {{"username", "u"},
                        {"credential", "c"},
                        {"realm", "r"},
                        {"urls", {"turn:127.0.0.1:3478"}},
                        {"expires_at", "later"}}}};
  for (const bool allow_input : {true, false}) {
    // Declared inside the loop so that a value from the first pass cannot hide a failed read in
    // the second.
    std::optional<SessionAccepted> read;
    const Request request = send_one(
        [&](const ApiClient& a,
            const store::DeviceRecord& r) -> boost::asio::awaitable<qx_remote_protocol::Status> {
          auto result = co_await accept_session(a, r, "s-1", allow_input);
          if (result) read = *result;
          co_return status_of(result);
        },
        accepted.dump());
    EXPECT_EQ(request.target, "/v1/sessions/s-1/accept");
    EXPECT_EQ(request.body, allow_input ? R"({"granted_permissions":["screen_view","remote_input"]})"
                                        : R"({"granted_permissions":["screen_view"]})");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->ticket, "ticket-1");
    // With no granted_permissions in the answer the client falls back to viewing only, even in the
    // pass that sent remote_input. The fallback thus does not assume more than the server
    // confirmed.
    EXPECT_EQ(read->granted_permissions, screen_view_permissions());
  }
}

TEST(RequestShape, RegistrationIsUnsignedInTheHeadersAndSignedInsideTheBody) {
  const auto key = qx_remote_test::registered_record().key();
  std::string device_id;
  const Request request = send_one(
      [&](const ApiClient& a,
          const store::DeviceRecord&) -> boost::asio::awaitable<qx_remote_protocol::Status> {
        auto result = co_await register_device(a, key, "Kitchen PC");
        if (result) device_id = *result;
        co_return status_of(result);
      },
      R"({"device_id":"new-device"})");
  EXPECT_EQ(device_id, "new-device");
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/v1/devices/register");
  // The server assigns the device id in its answer, so the client cannot send x-qx-device-id yet;
  // the signature that proves possession of the key is in the body instead.
  EXPECT_TRUE(header_names(request).empty());

  json body = json::parse(request.body);
  EXPECT_EQ(body["public_key"], key.public_base64url());
  EXPECT_EQ(body["display_name"], "Kitchen PC");
  EXPECT_EQ(body["platform"], "linux");
  EXPECT_EQ(body["legal_version"], "2026-08-25-input-pilot");
  EXPECT_TRUE(body["timestamp"].is_number_unsigned());
  const std::string signature = body["signature"];
  // The signature covers the body without itself, so it is copied out and removed before the
  // signing text is rebuilt. If it stayed in, the text would differ from what the client signed.
  body.erase("signature");
  const auto text = qx_remote_protocol::registration_signing_bytes(body["timestamp"],
                                                                   body["nonce"].get<std::string>(), body);
  ASSERT_TRUE(text);
  EXPECT_TRUE(qx_remote_protocol::verify_signature_base64url(key.public_base64url(), *text, signature));
}

// Answers whose content decides the result of an operation.
struct AnswerCase {
  const char* name;
  Operation operation;
  const char* answer;
  const char* error;  // nullptr: success
};

TEST(Answers, OperationsReadTheirAnswersWithTheirFallbacksAndErrors) {
  using Call = boost::asio::awaitable<qx_remote_protocol::Status>;
  using Record = const store::DeviceRecord&;
  // These factories check values inside the coroutine because only a status gets out. They use
  // EXPECT since ASSERT expands to a plain return, which a coroutine may not contain. On an error
  // the value checks are skipped, so the number in lifetime_is(60) has no effect in the cases that
  // expect an error.
  auto lifetime_is = [](std::uint64_t expected) {
    // The coroutine reads expected through the closure, so the closure must outlive the call; the
    // cases array keeps it alive during the loop.
    return [expected](const ApiClient& a, Record r) -> Call {
      auto code = co_await create_pairing_code(a, r);
      if (!code) co_return std::unexpected(code.error());
      EXPECT_EQ(code->code, "12345678");
      EXPECT_EQ(code->expires_in_seconds, expected);
      co_return qx_remote_protocol::Status{};
    };
  };
  auto claimed_is = [](std::optional<std::string> expected) {
    return [expected](const ApiClient& a, Record r) -> Call {
      auto target = co_await claim_pairing_code(a, r, "12345678");
      if (!target) co_return std::unexpected(target.error());
      // A claim that names no target is a success holding nullopt, not an error.
      EXPECT_EQ(*target, expected);
      co_return qx_remote_protocol::Status{};
    };
  };
  auto session_expiry_is = [](std::optional<std::uint64_t> expected) {
    return [expected](const ApiClient& a, Record r) -> Call {
      auto session = co_await request_session(a, r, "d-1", false);
      if (!session) co_return std::unexpected(session.error());
      EXPECT_EQ(session->session_id, "s-1");
      // Unlike a pairing code, whose lifetime falls back to 300, a session without an expiry keeps
      // nullopt, so the caller can tell that the server gave none.
      EXPECT_EQ(session->expires_in_seconds, expected);
      co_return qx_remote_protocol::Status{};
    };
  };
  auto pending = [](const ApiClient& a, Record r) -> Call {
    co_return status_of(co_await pending_sessions(a, r));
  };
  auto book = [](const ApiClient& a, Record r) -> Call { co_return status_of(co_await address_book(a, r)); };
  auto accept = [](const ApiClient& a, Record r) -> Call {
    co_return status_of(co_await accept_session(a, r, "s-1", false));
  };
  auto registration = [](const ApiClient& a, Record r) -> Call {
    co_return status_of(co_await register_device(a, r.key(), "PC"));
  };

  // An unusable lifetime is treated like a missing one: -5 and 1.5 both give 300, while 60 is
  // kept. The code itself has no such fallback: the number 12345678 is refused although its digits
  // match the expected string.
  const AnswerCase cases[] = {
      {"code without lifetime", lifetime_is(300), R"({"code":"12345678"})", nullptr},
      {"code with lifetime", lifetime_is(60), R"({"code":"12345678","expires_in_seconds":60})", nullptr},
      {"negative lifetime", lifetime_is(300), R"({"code":"12345678","expires_in_seconds":-5})", nullptr},
      {"fractional lifetime", lifetime_is(300), R"({"code":"12345678","expires_in_seconds":1.5})", nullptr},
      {"lifetime without code", lifetime_is(60), R"({"expires_in_seconds":60})",
       "pairing-code response has no code"},
      {"numeric code", lifetime_is(60), R"({"code":12345678})", "pairing-code response has no code"},
      {"claim names the target", claimed_is("d-9"), R"({"target_device_id":"d-9"})", nullptr},
      {"claim without target", claimed_is(std::nullopt), "{}", nullptr},
      {"session with expiry", session_expiry_is(45), R"({"session_id":"s-1","expires_in_seconds":45})",
       nullptr},
      {"session without expiry", session_expiry_is(std::nullopt), R"({"session_id":"s-1"})", nullptr},
      {"session without id", session_expiry_is(std::nullopt), R"({"id":"s-1"})",
       "session response has no id"},
      {"registration without id", registration, R"({"id":"x"})", "registration response has no device_id"},
      {"pending without list", pending, "{}",
       R"(invalid pending sessions response: member "sessions" is missing)"},
      {"empty pending list", pending, R"({"sessions":[]})", nullptr},
      {"address book mismatch", book, R"({"groups":[],"devices":[]})",
       R"(invalid control-plane JSON response: member "generated_at" is missing)"},
      {"accept mismatch", accept, R"({"session_id":"s-1"})",
       R"(invalid control-plane JSON response: member "state" is missing)"},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = c.answer;
    ScriptedHttpServer server([answer](const Request&) { return ScriptedHttpServer::Respond{200, answer}; });
    const ApiClient client = qx_remote_test::client_for({server.base_url()});
    auto status = run_awaitable(c.operation(client, qx_remote_test::registered_record()));
    if (c.error == nullptr) {
      EXPECT_TRUE(status) << status.error().to_string();
    } else {
      ASSERT_FALSE(status);
      // The whole text is compared, including the prefix that tells a pending-sessions failure
      // from the general JSON one.
      EXPECT_EQ(status.error().to_string(), c.error);
    }
  }
}

}  // namespace
}  // namespace qx_remote_client_core::api
