/*
 * Sends requests whose signature headers are built by hand, and checks which ones the server
 * refuses with 401, which it refuses earlier for routing or body errors, and which it accepts. The
 * fixture registers two devices while the clock still runs, then freezes it so that time offsets
 * are exact. Signing and sending are separate steps, so a test can sign one request and transmit
 * another, or edit the headers in between.
 */
#include <gtest/gtest.h>

#include "protocol/hashing.hpp"
#include "tests/control_plane/in_process_server.hpp"

namespace qx_remote_control_plane_test {
namespace {

using qx_remote_protocol::random_nonce;

class Authentication : public ::testing::Test {
 protected:
  InProcessServer server;
  TestDevice device = server.registered("Laptop");
  TestDevice other = server.registered("Desk");

  // Timestamps are signed at the edges of the server's window, so its clock must not tick on.
  Authentication() { server.stop_clock(); }

  // Signs nothing and passes body and headers on unchanged, so a mismatch prepared by the caller
  // reaches the server intact.
  HttpAnswer send(const std::string& method, const std::string& path, const std::string& body,
                  const Headers& headers) {
    return http_request(server.origin(), method, path, body, headers);
  }
  // The key comes from `signer` but the claimed identity from `device_id`, which lets a case sign
  // with one device's key under another's id. The default nonce is drawn anew on each call, so two
  // calls do not collide as replays.
  Headers signed_by(const TestDevice& signer, const std::string& device_id, const std::string& method,
                    const std::string& path, const nlohmann::json& body, std::int64_t timestamp,
                    const std::string& nonce = random_nonce()) {
    return signature_headers(signer.key(), device_id, method, path, body,
                             static_cast<std::uint64_t>(timestamp), nonce);
  }
};

TEST_F(Authentication, EveryFailedCheckGetsTheSameAnswer) {
  const std::int64_t now = server.now();
  const nlohmann::json group{{"name", "Office"}, {"parent_group_id", nullptr}};
  struct Case {
    const char* name;
    std::string method;
    std::string path;
    std::string body;
    Headers headers;
  };
  Headers no_nonce = signed_by(device, device.id(), "GET", "/v1/address-book", nullptr, now);
  // The headers come in the order device id, timestamp, nonce, signature; index 2 drops the nonce
  // and leaves the other three valid.
  no_nonce.erase(no_nonce.begin() + 2);
  Headers garbled_signature = signed_by(device, device.id(), "GET", "/v1/address-book", nullptr, now);
  // Spaces and "!" lie outside the base64url alphabet, so this text cannot be decoded to signature
  // bytes at all.
  garbled_signature[3].second = "not base64url!";
  // The time cases miss the 300-second window by one second. The non-canonical nonce has 22
  // characters, or 132 bits, for 16 bytes, or 128 bits; its final B sets one of the four spare
  // bits, which must be zero. Eleven characters decode to only 8 bytes, and 132 characters are
  // valid base64url that breaks just the length limit.
  const std::vector<Case> cases{
      {"another device's key", "GET", "/v1/address-book", "",
       signed_by(other, device.id(), "GET", "/v1/address-book", nullptr, now)},
      {"stale timestamp", "GET", "/v1/address-book", "",
       signed_by(device, device.id(), "GET", "/v1/address-book", nullptr, now - 301)},
      {"future timestamp", "GET", "/v1/address-book", "",
       signed_by(device, device.id(), "GET", "/v1/address-book", nullptr, now + 301)},
      {"unknown device", "GET", "/v1/address-book", "",
       signed_by(device, "ZZZ-999-999Z", "GET", "/v1/address-book", nullptr, now)},
      {"malformed device id", "GET", "/v1/address-book", "",
       signed_by(device, "laptop", "GET", "/v1/address-book", nullptr, now)},
      {"tampered body", "POST", "/v1/address-book/groups",
       nlohmann::json{{"name", "Other"}, {"parent_group_id", nullptr}}.dump(),
       signed_by(device, device.id(), "POST", "/v1/address-book/groups", group, now)},
      {"tampered path", "GET", "/v1/sessions/pending", "",
       signed_by(device, device.id(), "GET", "/v1/address-book", nullptr, now)},
      {"tampered method", "POST", "/v1/devices/heartbeat", "null",
       signed_by(device, device.id(), "GET", "/v1/devices/heartbeat", nullptr, now)},
      {"missing nonce", "GET", "/v1/address-book", "", no_nonce},
      // Correctly signed, but the nonce is not base64url text of 16 bytes or more: refused before
      // the store sees it, so that both stores answer alike (PostgreSQL text refuses such bytes).
      {"nonce that is not UTF-8", "GET", "/v1/address-book", "",
       signed_by(device, device.id(), "GET", "/v1/address-book", nullptr, now, "\xff\xfe" + random_nonce())},
      {"nonce not in canonical form", "GET", "/v1/address-book", "",
       signed_by(device, device.id(), "GET", "/v1/address-book", nullptr, now, "AAAAAAAAAAAAAAAAAAAAAB")},
      {"nonce of 8 bytes", "GET", "/v1/address-book", "",
       signed_by(device, device.id(), "GET", "/v1/address-book", nullptr, now, "AAAAAAAAAAA")},
      {"nonce above 128 characters", "GET", "/v1/address-book", "",
       signed_by(device, device.id(), "GET", "/v1/address-book", nullptr, now, std::string(132, 'A'))},
      {"garbled signature", "GET", "/v1/address-book", "", garbled_signature},
      {"no headers", "GET", "/v1/address-book", "", {}},
  };
  for (const Case& c : cases) {
    const HttpAnswer answer = send(c.method, c.path, c.body, c.headers);
    EXPECT_EQ(answer.status, 401) << c.name;
    // The text is compared exactly, so an answer that hinted at which check failed would break the
    // test.
    EXPECT_EQ(answer.text, R"({"error":"authentication failed"})") << c.name;
  }
}

TEST_F(Authentication, AcceptsTimestampsAtTheEdgesOfTheWindow) {
  // Both limits are inclusive: 300 seconds either way passes, while the 301-second cases above
  // fail. With a running clock, a tick between signing and checking would turn -300 into -301.
  for (const std::int64_t skew : {-300, 0, 300}) {
    const HttpAnswer answer =
        send("GET", "/v1/address-book", "",
             signed_by(device, device.id(), "GET", "/v1/address-book", nullptr, server.now() + skew));
    EXPECT_EQ(answer.status, 200) << skew << ": " << answer.text;
  }
}

TEST_F(Authentication, RefusesANonceUsedBefore) {
  const Headers headers = signed_by(device, device.id(), "GET", "/v1/address-book", nullptr, server.now());
  EXPECT_EQ(send("GET", "/v1/address-book", "", headers).status, 200);
  // The headers are identical and still inside the window, so the remembered nonce is the only
  // ground for refusal.
  EXPECT_EQ(send("GET", "/v1/address-book", "", headers).status, 401);
  // A nonce is the signer's own: the same text is fine for another device.
  Headers others = signature_headers(other.key(), other.id(), "GET", "/v1/address-book", nullptr,
                                     static_cast<std::uint64_t>(server.now()), headers[2].second);
  EXPECT_EQ(send("GET", "/v1/address-book", "", others).status, 200);
}

TEST_F(Authentication, ASignedEmptyBodyIsJsonNull) {
  // The program signs null for a POST without content and sends the text null; both forms verify.
  const Headers headers =
      signed_by(device, device.id(), "POST", "/v1/devices/heartbeat", nullptr, server.now());
  EXPECT_EQ(send("POST", "/v1/devices/heartbeat", "null", headers).status, 200);
  // The second request needs its own signature because the first one has used up its nonce;
  // reusing those headers would give 401 whatever the body.
  const Headers empty =
      signed_by(device, device.id(), "POST", "/v1/devices/heartbeat", nullptr, server.now());
  EXPECT_EQ(send("POST", "/v1/devices/heartbeat", "", empty).status, 200);
}

// These requests carry no authentication headers, so one that got as far as the signature check
// would answer 401. The other statuses show that the refusal came earlier.
TEST_F(Authentication, RoutingAndBodyErrorsComeBeforeTheSignature) {
  struct Case {
    const char* name;
    std::string method;
    std::string path;
    std::string body;
    int status;
  };
  // The last body is 65,537 spaces, one byte over the limit. It is not valid JSON either, so 413
  // instead of 400 shows that size is judged before parsing.
  const std::vector<Case> cases{
      {"unknown path", "GET", "/v1/nothing-here", "", 404},
      {"wrong method", "DELETE", "/v1/address-book", "", 405},
      {"malformed session id", "POST", "/v1/sessions/not-a-uuid/end", "", 400},
      {"upper-case session id", "POST", "/v1/sessions/0F8FAD5B-D9CB-469F-A165-70867728950E/end", "", 400},
      {"malformed device id", "PUT", "/v1/address-book/devices/abc-123-456d", "", 400},
      {"body that is not JSON", "POST", "/v1/pairings/claim", "{code:", 400},
      {"body above 64 KiB", "POST", "/v1/pairings/claim", std::string(64 * 1024 + 1, ' '), 413},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(send(c.method, c.path, c.body, {}).status, c.status) << c.name;
  }
  // The health check answers without a signature.
  EXPECT_EQ(send("GET", "/healthz", "", {}).status, 200);
}

}  // namespace
}  // namespace qx_remote_control_plane_test
