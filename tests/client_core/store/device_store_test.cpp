/*
 * Runs DeviceStore against a private bus and keyring and checks how an identity is split between a
 * marker file on disk and a record in the keyring. The fixture starts the session first and then
 * points the process environment at it, since the store and the tools it starts find the keyring
 * that way. Tests then prepare the file, the keyring item or both, call load, save or
 * load_or_create, and compare the file, the item and the error text. Failure cases also check that
 * an existing file is left as it was.
 */
#include "client_core/store/device_store.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "client_core/store/linux_secret_identity.hpp"
#include "client_core/store/record_json.hpp"
#include "protocol/base64.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tests/support/secret_service_session.hpp"

namespace qx_remote_client_core::store {
namespace {

using qx_remote_test::ScopedEnvironment;
using qx_remote_test::SecretServiceSession;
namespace fs = std::filesystem;

// With a keyring that is locked or absent, a failed lookup gives this text and a failed store
// gives the next one, so the message tells which step failed.
constexpr const char* unavailable =
    "the Linux Secret Service device identity is unavailable; unlock the desktop keyring";
constexpr const char* rejected =
    "the Linux Secret Service rejected the device identity; unlock the desktop keyring and try again";
constexpr const char* cannot_start =
    "cannot start secret-tool; install libsecret-tools and unlock the desktop keyring";
// The line feed belongs to the marker: a file without it, or with a second one, is refused as
// invalid.
constexpr std::string_view marker = "QX_REMOTE_SECRET_SERVICE_V1\n";

std::string file_contents(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, std::string_view contents) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

// Compares the whole permission set, so one extra bit for group, others or owner execute makes it
// false.
bool is_private(const fs::path& path) {
  return fs::status(path).permissions() == (fs::perms::owner_read | fs::perms::owner_write);
}

DeviceRecord sample_record() {
  DeviceRecord record;
  // Gives distinct bytes that fit without wrapping: for 32 bytes they run from 3 to 7 * 31 + 3 =
  // 220, so a shifted or reordered secret would not compare equal.
  for (std::size_t i = 0; i < record.secret.size(); ++i)
    record.secret[i] = static_cast<std::uint8_t>(7 * i + 3);
  record.device_id = "0b7e2d1c-5a4f-4e3d-9c2b-1a0f9e8d7c6b";
  return record;
}

// Each test gets its own bus and keyring, and this process talks to them through the environment.
class DeviceStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to use the
    // keyring of the person running it.
    ASSERT_TRUE(session_.running()) << "no private Secret Service";
    environment_.set_all(session_.environment());
  }

  fs::path identity_path(const std::string& name = "device.identity") const {
    return session_.root() / "config" / "qx_remote" / name;
  }

  // Alternating names and values that select one keyring item. They must match what the store
  // uses, and the last value depends on the path, which keeps the items of two files apart.
  std::vector<std::string> item_attributes(const fs::path& path) const {
    return {"service", "qx_remote", "identity", linux_secret_identity(path).value()};
  }

  // What the keyring holds for an identity file, decoded as the program would.
  std::optional<DeviceRecord> keyring_record(const fs::path& path) const {
    // Goes around DeviceStore on purpose: the item is fetched directly, then undone in two layers,
    // Base64 first and the JSON record inside it. No item gives nullopt, while a broken one throws
    // from value() and fails the test.
    const auto secret = session_.lookup_secret(item_attributes(path));
    if (!secret) return std::nullopt;
    const auto json = qx_remote_protocol::base64_decode(*secret).value();
    return read_record_json(std::string(json.begin(), json.end())).value();
  }

  void plant_secret(const fs::path& path, const std::string& secret) const {
    // The marker sends load() to the keyring; without it the file would be missing or taken for a
    // legacy record.
    write_file(path, marker);
    ASSERT_TRUE(session_.store_secret("planted", item_attributes(path), secret));
  }

  // Members are destroyed in reverse order, so environment_ goes before the session it points to.
  SecretServiceSession session_;
  ScopedEnvironment environment_;
};

TEST_F(DeviceStoreTest, FreshIdentityIsCreatedInTheKeyringBehindAPrivateMarker) {
  const DeviceStore store(identity_path());
  const auto created = store.load_or_create();
  ASSERT_TRUE(created.has_value()) << created.error().to_string();
  EXPECT_FALSE(created->device_id.has_value());
  EXPECT_FALSE(created->accepted_legal_version.has_value());
  EXPECT_NE(created->secret, decltype(created->secret){});

  EXPECT_EQ(file_contents(store.path()), marker);
  EXPECT_TRUE(is_private(store.path()));
  // The marker is written to this neighbouring name first and then renamed, so a leftover would
  // mean the rename did not happen.
  EXPECT_FALSE(fs::exists(identity_path("device.tmp")));
  const auto in_keyring = keyring_record(store.path());
  ASSERT_TRUE(in_keyring.has_value());
  EXPECT_EQ(in_keyring->secret, created->secret);

  const auto loaded = store.load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
  EXPECT_EQ(loaded->secret, created->secret);
  // With an identity in place, load_or_create must return it; a new secret here would mean the
  // device lost its identity.
  EXPECT_EQ(store.load_or_create().value().secret, created->secret);
}

TEST_F(DeviceStoreTest, SaveReplacesTheRecordAndLoadSeesEveryField) {
  const DeviceStore store(identity_path());
  DeviceRecord record = store.load_or_create().value();
  record.device_id = "0b7e2d1c-5a4f-4e3d-9c2b-1a0f9e8d7c6b";
  record.accept_current_legal();
  // This is the second write for the same path, so the new record has to take the place of the one
  // load_or_create stored.
  ASSERT_TRUE(store.save(record).has_value());

  const auto loaded = store.load().value();
  EXPECT_EQ(loaded.secret, record.secret);
  EXPECT_EQ(loaded.device_id, "0b7e2d1c-5a4f-4e3d-9c2b-1a0f9e8d7c6b");
  EXPECT_EQ(loaded.accepted_legal_version, "2026-08-25-input-pilot");
}

TEST_F(DeviceStoreTest, LegacyFileIsMigratedOnFirstLoad) {
  const DeviceStore store(identity_path());
  const DeviceRecord legacy = sample_record();
  // A legacy identity is the plain JSON record in the file itself, with the secret readable on
  // disk.
  write_file(store.path(), write_record_json(legacy).value());
  // Starts from wider permissions than the marker may have, so the later check proves that
  // migration narrows them.
  fs::permissions(store.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);

  const auto loaded = store.load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
  EXPECT_EQ(loaded->secret, legacy.secret);
  EXPECT_EQ(loaded->device_id, legacy.device_id);

  EXPECT_EQ(file_contents(store.path()), marker);
  EXPECT_TRUE(is_private(store.path()));
  const auto in_keyring = keyring_record(store.path());
  ASSERT_TRUE(in_keyring.has_value());
  EXPECT_EQ(in_keyring->secret, legacy.secret);
  EXPECT_EQ(in_keyring->device_id, legacy.device_id);
  // The file is now a marker, so this second load takes the keyring path and not the migration
  // path again.
  EXPECT_EQ(store.load().value().secret, legacy.secret);
}

TEST_F(DeviceStoreTest, TwoIdentityFilesKeepTwoKeyringItems) {
  const DeviceStore first(identity_path());
  const DeviceStore second(identity_path("second.identity"));
  const auto first_record = first.load_or_create().value();
  const auto second_record = second.load_or_create().value();
  EXPECT_NE(first_record.secret, second_record.secret);
  EXPECT_EQ(first.load().value().secret, first_record.secret);
  EXPECT_EQ(second.load().value().secret, second_record.secret);
}

TEST_F(DeviceStoreTest, BareFileNameLivesInTheWorkingDirectory) {
  const fs::path earlier = fs::current_path();
  // A bare name has an empty parent path, so the store must fall back to the working directory.
  // That directory belongs to the whole process, hence the saved copy.
  fs::current_path(session_.root());
  const DeviceStore store("device.identity");
  const auto created = store.load_or_create();
  const auto loaded = DeviceStore(session_.root() / "device.identity").load();
  // Restored before the assertions, because a failed ASSERT returns at once and would leave later
  // tests in the wrong directory.
  fs::current_path(earlier);
  ASSERT_TRUE(created.has_value()) << created.error().to_string();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
  EXPECT_EQ(loaded->secret, created->secret);
}

TEST_F(DeviceStoreTest, PathNamingNoFileHasNoParent) {
  // Appending an empty path leaves a trailing slash, so both paths have an empty filename and are
  // refused before a record is stored.
  for (const fs::path& path : {fs::path("/"), session_.root() / "config" / ""}) {
    const auto saved = DeviceStore(path).save(sample_record());
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().message(), "identity path has no parent");
  }
}

TEST_F(DeviceStoreTest, KeyringOutputIsTrimmedButMustBeCanonical) {
  const std::string json = write_record_json(sample_record()).value();
  // The JSON is 206 bytes, two more than a multiple of three, so the encoding ends in one '='. The
  // case with missing padding relies on that: with no '=' to find, substr would return the text
  // unchanged.
  const std::string encoded =
      qx_remote_protocol::base64_encode({reinterpret_cast<const std::uint8_t*>(json.data()), json.size()});
  struct Case {
    const char* name;
    std::string secret;
    std::optional<std::string> error;
  };
  // The errors show the order of the checks: text that is not UTF-8 is refused first, then Base64
  // that is not in canonical form, then decoded bytes that are not a record. Whitespace is removed
  // at the ends but not inside, so a break after 40 characters is an error.
  const Case cases[] = {
      {"surrounding whitespace", " \t" + encoded + "\r\n", std::nullopt},
      {"padding missing", encoded.substr(0, encoded.find('=')),
       "Secret Service returned an invalid device identity"},
      {"url alphabet", "-_" + encoded.substr(2), "Secret Service returned an invalid device identity"},
      {"line break inside", encoded.substr(0, 40) + "\n" + encoded.substr(40),
       "Secret Service returned an invalid device identity"},
      {"not UTF-8", "\xff\xfe" + encoded, "Secret Service returned invalid text"},
      {"base64 of something else", "bm90IGEgcmVjb3Jk", "invalid protected device identity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DeviceStore store(identity_path());
    plant_secret(store.path(), c.secret);
    const auto loaded = store.load();
    if (c.error) {
      ASSERT_FALSE(loaded.has_value());
      EXPECT_EQ(loaded.error().message(), *c.error);
    } else {
      ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
      EXPECT_EQ(loaded->secret, sample_record().secret);
    }
  }
}

TEST_F(DeviceStoreTest, FileThatIsNeitherMarkerNorRecordIsInvalid) {
  // Near misses of the marker: no line feed, one too many, and an empty file. None is a JSON
  // record either, so neither way of reading applies.
  for (const std::string contents : {"QX_REMOTE_SECRET_SERVICE_V1", "QX_REMOTE_SECRET_SERVICE_V1\n\n", ""}) {
    const DeviceStore store(identity_path());
    write_file(store.path(), contents);
    const auto loaded = store.load();
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().message(), "invalid protected device identity");
    // A file that is not understood must stay untouched, since overwriting it could destroy an
    // identity.
    EXPECT_EQ(file_contents(store.path()), contents);
  }
}

TEST_F(DeviceStoreTest, MissingFileCannotBeRead) {
  const DeviceStore store(identity_path());
  const auto loaded = store.load();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().to_string(),
            "cannot read identity at " + store.path().string() + ": No such file or directory");
}

TEST_F(DeviceStoreTest, LockedKeyringIsUnavailableForLoadAndRejectsSave) {
  const DeviceStore store(identity_path());
  // Has to run before the lock, as creating the identity stores a record in the keyring.
  const auto record = store.load_or_create().value();
  ASSERT_TRUE(session_.lock_keyring());

  const auto loaded = store.load();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message(), unavailable);
  const auto saved = store.save(record);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message(), rejected);
}

TEST_F(DeviceStoreTest, FailedMigrationKeepsTheLegacyFile) {
  const DeviceStore store(identity_path());
  const std::string legacy = write_record_json(sample_record()).value();
  write_file(store.path(), legacy);
  ASSERT_TRUE(session_.lock_keyring());

  const auto loaded = store.load();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().to_string(),
            std::string("cannot migrate the legacy Linux identity into Secret Service: ") + rejected);
  // The keyring must accept the record before the marker replaces the file; in the other order
  // this failure would lose the only copy of the secret.
  EXPECT_EQ(file_contents(store.path()), legacy);
}

TEST_F(DeviceStoreTest, SecretToolMissingFromPathCannotStart) {
  const DeviceStore store(identity_path());
  write_file(store.path(), marker);
  // Changed after the session is up, so just the later search for secret-tool is affected. The
  // marker is already in place, which makes load() need the tool.
  environment_.set("PATH", (session_.root() / "empty").string());

  const auto loaded = store.load();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message(), cannot_start);
  const auto saved = store.save(sample_record());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message(), cannot_start);
  EXPECT_EQ(file_contents(store.path()), marker);
}

TEST(DeviceStoreWithoutSecretServiceTest, LoadIsUnavailableAndCreateIsRejected) {
  SecretServiceSession bus_only(SecretServiceSession::Keyring::Absent);
  ASSERT_TRUE(bus_only.running());
  ScopedEnvironment environment;
  environment.set_all(bus_only.environment());
  const fs::path path = bus_only.root() / "config" / "qx_remote" / "device.identity";

  // With no file yet, load_or_create goes on to create an identity, so the failure comes from
  // storing and reads as rejected.
  const auto created = DeviceStore(path).load_or_create();
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().message(), rejected);
  // A marker without a keyring item would block later starts, so none may be left after a failed
  // create.
  EXPECT_FALSE(fs::exists(path));

  // With a marker present, load() reaches the lookup, which fails with the other message.
  write_file(path, marker);
  const auto loaded = DeviceStore(path).load();
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().message(), unavailable);
}

}  // namespace
}  // namespace qx_remote_client_core::store
