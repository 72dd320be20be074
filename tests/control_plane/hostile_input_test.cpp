/*
 * Sends a running server process input that is too deep, oddly written or badly framed, and checks
 * that each gets a definite answer. Where a body can be parsed, the helpers sign it properly, so
 * that a refusal points to the input and not to a bad signature; where it cannot, a placeholder
 * signature shows that parsing was refused first. Cases that an HTTP client would normalise or
 * hide go out as raw bytes on a socket.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "protocol/hashing.hpp"
#include "protocol/signing.hpp"
#include "protocol/strict_json.hpp"
#include "tests/control_plane/api_test_helpers.hpp"
#include "tests/control_plane/test_client.hpp"
#include "tests/support/control_plane_process.hpp"
#include "tests/support/loopback_http.hpp"
#include "tests/support/nesting_cases.hpp"

namespace qx_remote_control_plane_test {
namespace {

using namespace std::chrono_literals;
using qx_remote_test::ControlPlaneProcess;
using qx_remote_test::raw_exchange;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// The same constant is signed and requested, since the signature covers the path.
constexpr const char* kHeartbeat = "/v1/devices/heartbeat";

// A placeholder with the shape of a signature: 86 base64url characters are 64 bytes without
// padding, and all-A text leaves the spare bits zero.
std::string any_signature() {
  return std::string(86, 'A');
}

// The real executable (as deployed, under the build's sanitizers) with one registered device. Every
// test ends by checking that the server still answers and stops cleanly without a sanitizer report.
class HostileInput : public ::testing::Test {
 protected:
  // Declared before `origin` and `device` because members are initialised in this order and both
  // depend on the port of the started process.
  ControlPlaneProcess server;
  Origin origin{"127.0.0.1", server.port()};
  TestDevice device{origin, system_clock};

  void SetUp() override {
    // A fatal check, so that a failed start is reported as such and not as a failed registration.
    ASSERT_EQ(server.failure(), "");
    ASSERT_EQ(device.register_as("Laptop").status, 200);
  }

  void TearDown() override {
    EXPECT_EQ(http_request(origin, "GET", "/healthz").status, 200) << "the server stopped answering";
    // The process has to end before its error output is judged, since some sanitizer reports, such
    // as leaks, are written only at exit.
    EXPECT_EQ(server.stop(), 0);
    EXPECT_THAT(server.standard_error(), Not(HasSubstr("Sanitizer")));
    // The undefined-behaviour sanitizer words its findings as "runtime error" and may not print
    // its own name.
    EXPECT_THAT(server.standard_error(), Not(HasSubstr("runtime error")));
  }

  // A heartbeat of `device` with the body as given; signed over its parsed value when it has one.
  HttpAnswer heartbeat(const std::string& body) {
    const auto timestamp = static_cast<std::uint64_t>(system_clock());
    const std::string nonce = qx_remote_protocol::random_nonce();
    Headers headers{{"x-qx-device-id", device.id()},
                    {"x-qx-timestamp", std::to_string(timestamp)},
                    {"x-qx-nonce", nonce},
                    {"x-qx-signature", any_signature()}};
    // The condition asks whether parsing gave a value, so a body of JSON null is signed too. A
    // body nested too deeply keeps the placeholder; the server must then answer 400, because 401
    // would mean it had reached the signature check.
    if (const auto value = qx_remote_protocol::parse_json_bounded(body)) {
      headers = signature_headers(device.key(), device.id(), "POST", kHeartbeat, *value, timestamp, nonce);
    }
    return http_request(origin, "POST", kHeartbeat, body, headers);
  }

  // The registration of a fresh key with one more member, "x", holding `extra` as written;
  // signed when the body can be read.
  HttpAnswer register_with(const std::string& extra) {
    const auto key = qx_remote_protocol::DeviceKey::generate();
    const auto timestamp = static_cast<std::uint64_t>(system_clock());
    const std::string nonce = qx_remote_protocol::random_nonce();
    // The library's default object type sorts its keys, so the dumped text ends in "x":null}
    // whatever order is written here.
    const nlohmann::json fields{{"public_key", key.public_base64url()},
                                {"display_name", "Laptop"},
                                {"platform", "linux"},
                                {"legal_version", "2026-08-25-input-pilot"},
                                {"timestamp", timestamp},
                                {"nonce", nonce},
                                {"x", nullptr}};
    std::string text = fields.dump();
    // Works on the text so that `extra` need not be parsed here: the last five characters, null},
    // give way to it. With [] as `extra`, the end becomes "x":[]}.
    text.replace(text.size() - std::string_view("null}").size(), std::string::npos,
                 extra + "}");  // "x" sorts last
    std::string signature = any_signature();
    if (const auto value = qx_remote_protocol::parse_json_bounded(text)) {
      signature =
          key.sign_base64url(*qx_remote_protocol::registration_signing_bytes(timestamp, nonce, *value));
    }
    // The signature cannot cover itself, so it is added after signing: the opening brace is
    // dropped from `text` and a new one, followed by the signature member, goes in front.
    return http_request(origin, "POST", "/v1/devices/register",
                        R"({"signature":")" + signature + "\"," + text.substr(1));
  }
};

TEST_F(HostileInput, DeepNestingBeforeTheSignatureCheckIsRefusedAsMalformed) {
  const std::string nested = qx_remote_test::nested_json(20'000, qx_remote_test::NestingShape::Arrays);
  const HttpAnswer signed_call = heartbeat(nested);
  // The signature sent here is the placeholder, so 400 also proves the order of the checks.
  EXPECT_EQ(signed_call.status, 400) << signed_call.text;
  EXPECT_EQ(signed_call.body, (nlohmann::json{{"error", "request body is not valid json"}}));
  const HttpAnswer registration =
      register_with(qx_remote_test::nested_json(6'000, qx_remote_test::NestingShape::Arrays));
  EXPECT_EQ(registration.status, 400) << registration.text;
}

TEST_F(HostileInput, EveryEntryPointTakesNestingToTheLimitAndRefusesDeeper) {
  for (const auto& c : qx_remote_test::nesting_cases()) {
    const HttpAnswer answer = heartbeat(c.text);
    // Bodies within the limit carry a genuine signature and must succeed, which pins the limit
    // from both sides.
    EXPECT_EQ(answer.status, c.within_limit ? 200 : 400) << "heartbeat, " << c.name << ": " << answer.text;
  }
  // Inside the registration body and the presence message, which are objects themselves.
  for (const auto& c : qx_remote_test::nesting_cases(1)) {
    const HttpAnswer answer = register_with(c.text);
    EXPECT_EQ(answer.status, c.within_limit ? 200 : 400) << "registration, " << c.name << ": " << answer.text;

    auto socket = TestSocket::open(origin, "/v1/ws/presence");
    ASSERT_TRUE(socket);
    std::string message = device.presence_authentication().dump();
    // Inserting before the last character puts the new member inside the closing brace.
    message.insert(message.size() - 1, R"(,"x":)" + c.text);  // after "type", in order
    socket->send(message);
    const auto reply = socket->receive_json();
    ASSERT_TRUE(reply) << "presence, " << c.name;
    EXPECT_EQ((*reply)["type"], c.within_limit ? "authenticated" : "error") << "presence, " << c.name;
  }
}

TEST_F(HostileInput, TheTimestampHeaderMustBeTheSignedDigitsExactly) {
  const auto timestamp = static_cast<std::uint64_t>(system_clock());
  for (const auto& [name, sent, status] : std::vector<std::tuple<std::string, std::string, int>>{
           {"canonical", std::to_string(timestamp), 200},
           {"leading zero", "0" + std::to_string(timestamp), 401},
           {"plus sign", "+" + std::to_string(timestamp), 401},
           {"minus zero", "-0", 401}}) {
    Headers headers = signature_headers(device.key(), device.id(), "POST", kHeartbeat, nullptr, timestamp,
                                        qx_remote_protocol::random_nonce());
    // Replaced after signing, so the signature still covers the canonical digits. A lenient parser
    // would read "0" or "+" before the digits as the same number and accept the request; the fresh
    // nonce rules out a replay as the cause of 401.
    headers[1].second = sent;
    EXPECT_EQ(http_request(origin, "POST", kHeartbeat, "null", headers).status, status) << name;
  }
}

TEST_F(HostileInput, HeadAnswersCarryNoBody) {
  for (const std::string path : {"/healthz", kHeartbeat, "/nowhere"}) {
    // Raw bytes are needed because a client library may discard a body sent in answer to HEAD.
    // Connection: close ends the exchange once the answer is complete.
    const std::string answer =
        raw_exchange(server.port(), "HEAD " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ASSERT_THAT(answer, StartsWith("HTTP/1.1 ")) << path;
    // Nothing may follow the blank line that ends the headers.
    EXPECT_TRUE(answer.ends_with("\r\n\r\n")) << path << ": " << answer;
  }
  // The header still announces a length, although no body of that length follows.
  EXPECT_THAT(raw_exchange(server.port(), "HEAD /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"),
              HasSubstr("Content-Length: 15\r\n"));
}

TEST_F(HostileInput, UnreadableRequestsAreAnsweredBeforeTheConnectionCloses) {
  const std::string filler(20 * 1024, 'a');
  // The filler alone makes a header of 20,480 bytes. A transfer coding the server does not
  // implement gives 501, even with chunked as the outer layer. Content-Length together with
  // Transfer-Encoding leaves the end of the body ambiguous, hence 400.
  for (const auto& [name, request, status] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"header block over the limit",
            "GET /healthz HTTP/1.1\r\nHost: x\r\nX-Filler: " + filler + "\r\n\r\n", "431"},
           {"gzip framing",
            "POST /v1/devices/heartbeat HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\nnull", "501"},
           {"chunked after gzip",
            "POST /v1/devices/heartbeat HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, "
            "chunked\r\n\r\n0\r\n\r\n",
            "501"},
           {"two framings",
            "POST /v1/devices/heartbeat HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nTransfer-Encoding: "
            "chunked\r\n\r\nnull",
            "400"}}) {
    // Read until the server closes: an answer that did not close would run into the time limit.
    const std::string answer = raw_exchange(server.port(), request);
    EXPECT_THAT(answer, StartsWith("HTTP/1.1 " + status)) << name;
    // None of these requests asks for the connection to close, so the header reflects the server's
    // own decision.
    EXPECT_THAT(answer, HasSubstr("Connection: close")) << name;
  }
  // Chunked framing itself is understood: the body reaches the handler.
  EXPECT_THAT(raw_exchange(server.port(),
                           "POST /v1/devices/register HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                           "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n"),
              HasSubstr(R"({"error":"request body is invalid"})"));
}

}  // namespace
}  // namespace qx_remote_control_plane_test
