/*
 * Seals input events with one cipher and opens them with another that shares its key and session,
 * then looks at what the receiver accepts and how it refuses the rest. Each accepted input moves
 * the receiver's last accepted sequence forward, and that number is the state most of these tests
 * watch. Refused inputs must fail with a particular error kind and leave that number alone, so a
 * bad input cannot block the good one that follows. The remaining tests pin the authenticated
 * text, the wire bytes and the JSON form of a sealed input.
 */
#include "protocol/input_cipher.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "protocol/base64.hpp"
#include "protocol/canonical_json.hpp"
#include "tests/protocol/session_fixtures.hpp"

namespace qx_remote_protocol {
namespace {

using testing::test_key;
using testing::test_session;
using Kind = ProtocolError::Kind;

constexpr NoncePrefix kPrefix{0xA1, 0xB2, 0xC3, 0xD4};
const InputEvent kSelect{InputEvent::SelectMonitor{1}};

class InputCipherTest : public ::testing::Test {
 protected:
  InputCipher sender{test_key(), test_session(), kPrefix};
  // The receiver has a prefix of its own and still opens inputs sealed under kPrefix. The prefix
  // for opening therefore comes from the input, not from the receiver.
  InputCipher receiver{test_key(), test_session(), NoncePrefix{7, 7, 7, 7}};

  EncryptedInput seal_at(std::uint64_t sequence, const InputEvent& event = kSelect) {
    // A new cipher whose counter starts at the wanted number lets a test produce gaps, repeats and
    // old inputs without disturbing the counter of sender.
    InputCipher at{test_key(), test_session(), kPrefix, sequence};
    return at.encrypt(event).value();
  }

  // An input sealed with the right key whose header and body need not agree.
  EncryptedInput forge(std::uint64_t sequence, std::string_view header_kind, std::string_view body) {
    std::vector<std::uint8_t> scratch;
    // Sealing the raw body skips the event validation that encrypt performs. The authenticated
    // text is built from header_kind, so the tag is valid and a disagreement with the body shows
    // up only after decryption.
    auto sealed = seal_record(test_key(), kPrefix, sequence, input_aad(test_session(), sequence, header_kind),
                              {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()}, scratch);
    return {{test_session(), sequence, std::string(header_kind)}, sealed->nonce, sealed->ciphertext};
  }

  void expect_rejected(const EncryptedInput& input, Kind kind, std::string_view name) {
    // Read before the call, so that the last check proves the rejection did not move it.
    const auto window = receiver.last_accepted_sequence();
    auto event = receiver.decrypt(input);
    // A failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_FALSE(event.has_value()) << name;
    EXPECT_EQ(event.error().kind(), kind) << name;
    EXPECT_EQ(receiver.last_accepted_sequence(), window) << name;
  }
};

TEST(InputAad, IsTheVersionedPipeSeparatedText) {
  // The sequence is written in plain decimal and the kind comes last. Changing any of these parts
  // changes the authenticated text, so the tag no longer matches.
  EXPECT_EQ(input_aad(*SessionUuid::parse("0123abcd-4567-89ef-0123-456789abcdef"), 12, "pointer_move"),
            "qx_remote/input/v1|0123abcd-4567-89ef-0123-456789abcdef|12|pointer_move");
}

TEST(InputCipherWire, MatchesAnIndependentlyComputedInput) {
  // Computed with another ChaCha20-Poly1305 implementation from the wire rules alone.
  InputCipher cipher{test_key(), test_session(), kPrefix, 5};
  auto input = cipher.encrypt(kSelect);
  ASSERT_TRUE(input.has_value());
  EXPECT_EQ(input->header, (InputHeader{test_session(), 5, "select_monitor"}));
  EXPECT_EQ(input->nonce, "obLD1AAAAAAAAAAF");
  // The event text {"kind":"select_monitor","index":1} is 35 bytes; with the 16-byte tag that
  // makes 51 bytes, or 68 base64url characters.
  EXPECT_EQ(input->ciphertext, "oOoZLs6jUeoai9iX2S56YeT98pi5URfJHttUhKDLxz_otd8EnWpTACuDO-9xEuqr6Hdc");
}

TEST_F(InputCipherTest, AcceptsStrictlyIncreasingSequencesWithGapsAndRejectsReplays) {
  for (const std::uint64_t sequence : {0u, 1u, 5u}) {
    auto event = receiver.decrypt(seal_at(sequence));
    ASSERT_TRUE(event.has_value()) << sequence;
    EXPECT_EQ(*event, kSelect);
    EXPECT_EQ(receiver.last_accepted_sequence(), sequence);
  }
  expect_rejected(seal_at(5), Kind::InputReplay, "repeat of 5");
  // Sequence 3 was never delivered, yet it is refused. The receiver keeps just the highest
  // accepted number, so the inputs skipped between 1 and 5 are lost for good.
  expect_rejected(seal_at(3), Kind::InputReplay, "older 3");
  EXPECT_TRUE(receiver.decrypt(seal_at(6)).has_value());
}

TEST_F(InputCipherTest, TheFirstAcceptedInputMayHaveAnySequence) {
  // Before the first accepted input there is nothing to compare with, so a high starting number is
  // not a gap error.
  EXPECT_TRUE(receiver.decrypt(seal_at(1000)).has_value());
  EXPECT_EQ(receiver.last_accepted_sequence(), 1000u);
}

TEST_F(InputCipherTest, SenderNumbersEachInputFromZero) {
  for (std::uint64_t expected = 0; expected < 3; ++expected) {
    auto input = sender.encrypt(kSelect);
    ASSERT_TRUE(input.has_value());
    EXPECT_EQ(input->header.sequence, expected);
    EXPECT_EQ(receiver.decrypt(*input).value(), kSelect);
  }
}

TEST_F(InputCipherTest, KindMismatchIsRejectedAndTheSameSequenceIsStillAccepted) {
  // The tag is valid here, because the input was sealed with "key" in its authenticated text. The
  // refusal comes from comparing the header kind with the kind in the opened body, and it too is
  // reported as Authentication.
  expect_rejected(forge(4, "key", R"({"kind":"text","text":"a"})"), Kind::Authentication,
                  "header key, body text");
  const InputEvent text{InputEvent::Text{"a"}};
  // The real input with sequence 4 still opens, which shows that the number is taken only once the
  // whole input has passed.
  EXPECT_EQ(receiver.decrypt(seal_at(4, text)).value(), text);
}

TEST_F(InputCipherTest, EveryRejectionLeavesTheReplayWindowUnchanged) {
  ASSERT_TRUE(receiver.decrypt(seal_at(2)).has_value());
  // Sequence 3 is the next number after the accepted 2, so none of the failures below can be put
  // down to the replay check.
  const EncryptedInput good = seal_at(3);
  struct Case {
    std::string_view name;
    std::function<void(EncryptedInput&)> tamper;
    Kind kind;
  };
  // The expected kinds also fix the order of the checks. With the header sequence changed to 9,
  // the nonce still belongs to 3 and NonceMismatch is reported, although the changed authenticated
  // text would have failed the tag as well.
  const Case cases[] = {
      {"header kind", [](EncryptedInput& i) { i.header.kind = "key"; }, Kind::Authentication},
      {"header sequence", [](EncryptedInput& i) { i.header.sequence = 9; }, Kind::NonceMismatch},
      {"ciphertext",
       [](EncryptedInput& i) {
         // The bit is flipped in the decoded bytes and then encoded again, so the text stays valid
         // base64url and the failure has to come from the tag.
         auto bytes = *base64url_decode(i.ciphertext);
         bytes[0] ^= 1;
         i.ciphertext = base64url_encode(bytes);
       },
       Kind::Authentication},
      {"padded nonce", [](EncryptedInput& i) { i.nonce += "="; }, Kind::InvalidBase64},
      {"ciphertext with foreign character", [](EncryptedInput& i) { i.ciphertext[0] = '+'; },
       Kind::InvalidBase64},
  };
  for (const auto& c : cases) {
    EncryptedInput input = good;
    c.tamper(input);
    expect_rejected(input, c.kind, c.name);
  }
  // These three open correctly, with the right key and a matching header kind. They fail later,
  // when the body is read or validated, and even then sequence 3 must stay free.
  expect_rejected(forge(3, "text", R"({"kind":"text","text":""})"), Kind::InvalidInput, "invalid event");
  expect_rejected(forge(3, "select_monitor", R"({"kind":"select_monitor","index":32})"), Kind::InvalidInput,
                  "monitor out of range");
  expect_rejected(forge(3, "text", "not json"), Kind::InvalidInput, "unreadable body");
  // The untouched original is accepted last, after all the refusals that used its number.
  EXPECT_EQ(receiver.decrypt(good).value(), kSelect);
}

TEST_F(InputCipherTest, InputFromAnotherSessionFailsBeforeTheReplayCheck) {
  ASSERT_TRUE(receiver.decrypt(seal_at(5)).has_value());
  // Its first sequence, 3, is below the accepted 5. Getting Authentication instead of InputReplay
  // shows that the tag is checked first, so unauthenticated numbers are not judged as replays.
  InputCipher stranger{test_key(), test_session(0x22), kPrefix, 3};
  expect_rejected(stranger.encrypt(kSelect).value(), Kind::Authentication, "other session, older sequence");
  expect_rejected(stranger.encrypt(kSelect).value(), Kind::Authentication, "other session, same sequence");
}

TEST_F(InputCipherTest, InvalidEventsAreRefusedWithoutTakingASequenceNumber) {
  auto refused = sender.encrypt({InputEvent::SelectMonitor{32}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), Kind::InvalidInput);
  auto not_utf8 = sender.encrypt({InputEvent::Text{"\xff"}});
  ASSERT_FALSE(not_utf8.has_value());
  EXPECT_EQ(not_utf8.error().kind(), Kind::InvalidInput);
  // Both refusals came before a number was assigned, so the first valid event still gets 0.
  EXPECT_EQ(sender.encrypt(kSelect)->header.sequence, 0u);
}

TEST_F(InputCipherTest, CounterStopsBeforeTheLargestValue) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The last usable number is the maximum minus one. After it the counter rests on the maximum and
  // encrypt refuses, so it never wraps to 0 and never repeats a nonce under the same key.
  InputCipher nearly_done{test_key(), test_session(), kPrefix, kMax - 1};
  EXPECT_EQ(nearly_done.encrypt(kSelect)->header.sequence, kMax - 1);
  auto exhausted = nearly_done.encrypt(kSelect);
  ASSERT_FALSE(exhausted.has_value());
  EXPECT_EQ(exhausted.error().kind(), Kind::Encryption);
  EXPECT_EQ(nearly_done.next_sequence(), kMax);
}

TEST(InputRecords, WriteInKeyOrderAndReadBackStrictly) {
  // The sequence is the largest 64-bit value. It has to stay an unsigned integer on the way
  // through JSON, as a double could not hold it exactly.
  const EncryptedInput input{
      {*SessionUuid::parse("0123abcd-4567-89ef-0123-456789abcdef"), 18446744073709551615u, "text"},
      "bm9uY2U",
      "Y3Q"};
  const nlohmann::json value = input;
  EXPECT_EQ(canonical_json(value).value(),
            R"({"ciphertext":"Y3Q","header":{"kind":"text","sequence":18446744073709551615,)"
            R"("session_id":"0123abcd-4567-89ef-0123-456789abcdef"},"nonce":"bm9uY2U"})");
  EXPECT_EQ(read_encrypted_input(value).value(), input);

  struct Case {
    std::string_view pointer;
    std::string_view cause;
  };
  const Case missing[] = {
      {"/header/kind", "member \"header\" is invalid: member \"kind\" is missing"},
      {"/header/sequence", "member \"header\" is invalid: member \"sequence\" is missing"},
      {"/header/session_id", "member \"header\" is invalid: member \"session_id\" is missing"},
      {"/nonce", "member \"nonce\" is missing"},
      {"/ciphertext", "member \"ciphertext\" is missing"},
  };
  for (const auto& c : missing) {
    nlohmann::json broken = value;
    const nlohmann::json::json_pointer pointer{std::string(c.pointer)};
    // Removes one member through its parent: "/header/kind" erases "kind" from the object at
    // "/header", and "/nonce" erases "nonce" from the root, whose pointer is empty.
    broken[pointer.parent_pointer()].erase(pointer.back());
    auto read = read_encrypted_input(broken);
    ASSERT_FALSE(read.has_value()) << c.pointer;
    EXPECT_EQ(read.error().to_string(), "invalid encrypted input: " + std::string(c.cause));
  }
}

}  // namespace
}  // namespace qx_remote_protocol
