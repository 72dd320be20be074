/*
 * Tests device registration, in which a client sends its public key and details signed with the
 * matching private key. The helpers build a correctly signed body, and tests then alter it, with
 * or without signing again, to choose which check has to refuse it. Bodies go to the server as raw
 * JSON where a well-behaved client would not send them. Refusals fall into two groups: 400 for
 * content that is not acceptable, 401 for a signature, time or nonce that fails.
 */
#include <gtest/gtest.h>

#include "control_plane/validation.hpp"
#include "protocol/base64.hpp"
#include "protocol/hashing.hpp"
#include "protocol/signing.hpp"
#include "tests/control_plane/in_process_server.hpp"
#include "tests/support/hex.hpp"
#include "tests/support/weak_ed25519_keys.hpp"

namespace qx_remote_control_plane_test {
namespace {

using qx_remote_protocol::DeviceKey;

// A registration body signed by `key`, changed by `edit` after signing where a case needs that.
nlohmann::json registration(const DeviceKey& key, std::int64_t timestamp, const std::string& name = "Laptop",
                            const std::string& nonce = qx_remote_protocol::random_nonce()) {
  // The body is complete except for the signature, which is computed over these fields and added
  // last. The default nonce is drawn anew on each call, so two bodies never collide by accident.
  nlohmann::json body{
      {"public_key", key.public_base64url()},      {"display_name", name},   {"platform", "linux"},
      {"legal_version", "2026-08-25-input-pilot"}, {"timestamp", timestamp}, {"nonce", nonce}};
  body["signature"] =
      key.sign_base64url(qx_remote_protocol::registration_signing_bytes(timestamp, nonce, body).value());
  return body;
}

// Signs an edited body again, so that its refusal can be put down to the edited field and not to a
// broken signature.
nlohmann::json resigned(nlohmann::json body, const DeviceKey& key) {
  // The old signature must not be part of what is signed, just as `registration` signs before
  // adding it.
  body.erase("signature");
  const auto text = qx_remote_protocol::registration_signing_bytes(body["timestamp"].get<std::uint64_t>(),
                                                                   body["nonce"].get<std::string>(), body);
  body["signature"] = key.sign_base64url(text.value());
  return body;
}

TEST(Registration, GivesAReadableDeviceIdAndTheSameIdToTheSameKey) {
  InProcessServer server;
  TestDevice device = server.device();
  const HttpAnswer first = device.register_as("Laptop");
  ASSERT_EQ(first.status, 200) << first.text;
  EXPECT_TRUE(qx_remote_control_plane::is_device_id(first.body["device_id"].get<std::string>()))
      << first.text;

  // Same key, new name: the id has to stay, and the surrounding spaces are there for the trimming
  // check at the end.
  const HttpAnswer again = device.register_as("  Renamed laptop  ");
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(again.body["device_id"], first.body["device_id"]);

  TestDevice other = server.registered("Desk");
  EXPECT_NE(other.id(), device.id());
  // The new name shows in the book of a device paired with it, trimmed.
  const HttpAnswer code = device.call("POST", "/v1/pairing-codes");
  // The other device claims, so its book gains an entry for the renamed one.
  ASSERT_EQ(other.call("POST", "/v1/pairings/claim", {{"code", code.body["code"]}}).status, 200);
  const HttpAnswer book = other.call("GET", "/v1/address-book");
  EXPECT_EQ(book.body["devices"][0]["display_name"], "Renamed laptop");
}

TEST(Registration, RefusesMalformedAndUnverifiableBodies) {
  InProcessServer server;
  const DeviceKey key = DeviceKey::generate();
  const DeviceKey other_key = DeviceKey::generate();
  // Bodies exactly 300 seconds off must pass and those 301 off must fail; a tick between signing
  // and checking would shift both edges.
  server.stop_clock();
  const std::int64_t now = server.now();
  struct Case {
    const char* name;
    nlohmann::json body;
    int status;
  };
  nlohmann::json short_key = registration(key, now);
  short_key["public_key"] = "AAAA";
  nlohmann::json foreign_signature = registration(key, now);
  foreign_signature["signature"] = registration(other_key, now)["signature"];
  // Each field is still valid by itself, so the body gets as far as the signature check and fails
  // there with 401.
  nlohmann::json changed_after_signing = registration(key, now);
  changed_after_signing["display_name"] = "Someone else";
  // Not signed again, yet 400 is expected: a missing or mistyped field is refused before the
  // signature counts.
  nlohmann::json no_platform = registration(key, now);
  no_platform.erase("platform");
  nlohmann::json text_timestamp = registration(key, now);
  text_timestamp["timestamp"] = std::to_string(now);
  // On the nonces: 22 base64url characters carry 132 bits for 16 bytes (128 bits), so the last
  // four bits must be zero. A final "B" sets one of them, which makes the text non-canonical.
  // Eleven characters carry 66 bits, just enough for 8 bytes, which is too short.
  const std::vector<Case> cases{
      {"public key of 3 bytes", resigned(short_key, key), 400},
      {"empty name", registration(key, now, ""), 400},
      {"blank name", registration(key, now, "   "), 400},
      {"name of 65 characters", registration(key, now, std::string(65, 'x')), 400},
      {"name with a line feed", registration(key, now, "a\nb"), 400},
      {"name with an escape character", registration(key, now, "a\x1b[2Jb"), 400},
      {"unknown platform",
       resigned(
           [&] {
             auto b = registration(key, now);
             b["platform"] = "beos";
             return b;
           }(),
           key),
       400},
      {"missing platform", no_platform, 400},
      {"timestamp as text", text_timestamp, 400},
      // A nonce is base64url text, checked before it is stored: PostgreSQL text holds no NUL.
      {"nonce with NUL characters", registration(key, now, "Laptop", std::string(22, '\0')), 400},
      {"nonce not in canonical form", registration(key, now, "Laptop", "AAAAAAAAAAAAAAAAAAAAAB"), 400},
      {"nonce of 8 bytes", registration(key, now, "Laptop", "AAAAAAAAAAA"), 400},
      {"signature by another key", foreign_signature, 401},
      {"body changed after signing", changed_after_signing, 401},
      {"stale timestamp", registration(key, now - 301), 401},
      {"future timestamp", registration(key, now + 301), 401},
  };
  for (const Case& c : cases) {
    const HttpAnswer answer = http_request(server.origin(), "POST", "/v1/devices/register", c.body.dump());
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.text;
    // Each refusal has to explain itself in the body, whichever check it came from.
    EXPECT_TRUE(answer.body.contains("error")) << c.name;
  }
  // Sixty-four characters of any script are fine, and so are timestamps at the edge of the window.
  for (const auto& body : {registration(key, now, std::string(64, 'x')), registration(key, now - 300),
                           registration(key, now + 300), registration(key, now, "Büro-PC ☃")}) {
    // The last of these names has characters of several bytes in UTF-8, which must pass as
    // ordinary text.
    EXPECT_EQ(http_request(server.origin(), "POST", "/v1/devices/register", body.dump()).status, 200)
        << body["display_name"];
  }
}

TEST(Registration, RefusesKeysOfSmallOrderEvenWithAVerifyingSignature) {
  InProcessServer server;
  const DeviceKey key = DeviceKey::generate();
  // R = the neutral point and S = 0: a signature of any text for the neutral key.
  std::vector<std::uint8_t> forged(64, 0);
  // The point is stored as its y coordinate, low byte first, so a 1 followed by zeros means y = 1,
  // the neutral point. The equation S·B = R + k·A then reads 0 = k·A, which holds for any text
  // when A is neutral, and for other small-order keys whenever k is a multiple of the order.
  forged[0] = 1;
  for (const auto& weak : qx_remote_test::kWeakEd25519Keys) {
    // A new body each time brings a fresh nonce and timestamp, so neither can be the reason for a
    // refusal.
    nlohmann::json body = registration(key, server.now());
    body["public_key"] =
        qx_remote_protocol::base64url_encode(qx_remote_protocol::testing::from_hex(weak.hex));
    body["signature"] = qx_remote_protocol::base64url_encode(forged);
    const HttpAnswer answer = http_request(server.origin(), "POST", "/v1/devices/register", body.dump());
    EXPECT_EQ(answer.status, 400) << weak.name << ": " << answer.text;
    // The message is compared because other malformed fields also give 400; it shows that the key
    // itself was refused.
    EXPECT_EQ(answer.body["error"], "public key is invalid") << weak.name;
  }
}

TEST(Registration, RefusesAReplayedBody) {
  InProcessServer server;
  // The text is built once, so both requests carry the same nonce. Registering a key twice is
  // allowed with a new body, so the 401 comes from the replay.
  const auto body = registration(DeviceKey::generate(), server.now()).dump();
  EXPECT_EQ(http_request(server.origin(), "POST", "/v1/devices/register", body).status, 200);
  EXPECT_EQ(http_request(server.origin(), "POST", "/v1/devices/register", body).status, 401);
}

}  // namespace
}  // namespace qx_remote_control_plane_test
