/*
 * Checks the SHA-256 helper against fixed digests, and the nonce and clock helpers by the
 * properties a random or moving result must still have.
 */
#include "protocol/hashing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "protocol/canonical_json.hpp"

namespace qx_remote_protocol {
namespace {

using nlohmann::json;

TEST(Hashing, Sha256HexOfKnownInputs) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The canonical text of a JSON null is the four characters null, so this pins the hash of a
  // request without a body.
  EXPECT_EQ(sha256_hex(*canonical_json(json(nullptr))),
            "74234e98afe7498fb5daf1f36ac2d78acc339464f950703b8c019892f982b90b");
}

TEST(Hashing, RandomNoncesAreFreshBase64url) {
  const std::string first = random_nonce();
  for (int i = 0; i < 50; ++i) {
    const std::string nonce = random_nonce();
    // 16 random bytes are 128 bits; at 6 bits a character that takes 22 characters, with no
    // padding.
    ASSERT_EQ(nonce.size(), 22u);
    EXPECT_EQ(nonce.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    if (i > 0) {
      EXPECT_NE(nonce, first);
    }
  }
}

TEST(Hashing, UnixTimestampIsWholeSecondsOfTheSystemClock) {
  const auto before =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const std::uint64_t now = unix_timestamp();
  const auto after =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // The two readings bracket the call, so a second ticking over in between still passes.
  EXPECT_GE(now, static_cast<std::uint64_t>(before));
  EXPECT_LE(now, static_cast<std::uint64_t>(after));
}

}  // namespace
}  // namespace qx_remote_protocol
