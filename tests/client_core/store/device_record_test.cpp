/*
 * Checks that a DeviceRecord replaces its accepted legal version, derives its key from its secret,
 * and empties the source when moved. The tests start from the same filled record, so a field that
 * is lost or left behind shows up.
 */
#include "client_core/store/device_record.hpp"

#include <gtest/gtest.h>

namespace qx_remote_client_core::store {
namespace {

DeviceRecord filled_record() {
  DeviceRecord record;
  record.secret.fill(0x5a);
  // Longer than common small-string buffers, so a move hands over a heap block instead of copying
  // characters inside the object.
  record.device_id = "a-device-id-long-enough-to-live-on-the-heap";
  record.accepted_legal_version = "v0";
  return record;
}

TEST(DeviceRecordTest, AcceptCurrentLegalReplacesAnEarlierVersion) {
  DeviceRecord record = filled_record();
  record.accept_current_legal();
  EXPECT_EQ(record.accepted_legal_version, "2026-08-25-input-pilot");
  EXPECT_EQ(record.device_id, "a-device-id-long-enough-to-live-on-the-heap");
}

TEST(DeviceRecordTest, KeyIsBuiltFromTheSeed) {
  DeviceRecord record = filled_record();
  const auto key = record.key();
  EXPECT_EQ(key.secret(), record.secret);
  EXPECT_EQ(key.public_base64url(),
            qx_remote_protocol::DeviceKey::from_secret(record.secret).public_base64url());
}

TEST(DeviceRecordTest, MovingLeavesNoSecretBehind) {
  DeviceRecord source = filled_record();
  DeviceRecord moved(std::move(source));
  EXPECT_EQ(moved.secret[0], 0x5a);
  EXPECT_EQ(moved.accepted_legal_version, "v0");
  EXPECT_EQ(source.secret, decltype(source.secret){});  // NOLINT(bugprone-use-after-move)
  // A moved-from std::optional normally still holds a value, so an empty one here means the record
  // resets it itself.
  EXPECT_FALSE(source.device_id.has_value());
  EXPECT_FALSE(source.accepted_legal_version.has_value());

  DeviceRecord assigned;
  // Move assignment is separate from move construction and must clear its source too.
  assigned = std::move(moved);
  EXPECT_EQ(assigned.device_id, "a-device-id-long-enough-to-live-on-the-heap");
  EXPECT_EQ(moved.secret, decltype(moved.secret){});  // NOLINT(bugprone-use-after-move)
  EXPECT_FALSE(moved.device_id.has_value());
}

}  // namespace
}  // namespace qx_remote_client_core::store
