/*
 * Checks the key that ties an identity file to its keyring item, a hash of the absolute path, and
 * the default path that DeviceStore::discover takes from the environment. The key must not depend
 * on how a path is spelled, or a store opened from another directory would miss its own item.
 */
#include "client_core/store/linux_secret_identity.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "client_core/store/device_store.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tests/support/spawned_process.hpp"

namespace qx_remote_client_core::store {
namespace {

using qx_remote_test::ScopedEnvironment;
using qx_remote_test::TemporaryDirectory;

// Runs the test inside a fresh directory and returns to the earlier one afterwards.
class InTemporaryDirectory {
 public:
  // Both members are ready before this body runs, so the earlier directory is recorded before the
  // process moves.
  InTemporaryDirectory() : earlier_(std::filesystem::current_path()) {
    std::filesystem::current_path(directory_.path());
  }
  // Runs before directory_ is destroyed, so the process has left the directory by the time it goes
  // away.
  ~InTemporaryDirectory() { std::filesystem::current_path(earlier_); }
  const std::filesystem::path& path() const { return directory_.path(); }

 private:
  TemporaryDirectory directory_;
  std::filesystem::path earlier_;
};

TEST(LinuxSecretIdentityTest, IsTheHexSha256OfTheAbsolutePath) {
  // sha256("/tmp/device.identity")
  EXPECT_EQ(linux_secret_identity("/tmp/device.identity").value(),
            "2f363eea13d626bd19b0d44f8eab4a58e70e87df2c70daf9b0d9b4900166b833");
}

TEST(LinuxSecretIdentityTest, SpellingsOfOneFileShareAKeyAndTwoFilesDiffer) {
  InTemporaryDirectory here;
  const auto absolute = linux_secret_identity(here.path() / "device.identity").value();
  // SHA-256 gives 32 bytes, two hex digits each.
  EXPECT_EQ(absolute.size(), 64u);
  EXPECT_EQ(absolute.find_first_not_of("0123456789abcdef"), std::string::npos);
  for (const char* spelling : {"device.identity", "./device.identity", ".//device.identity"}) {
    EXPECT_EQ(linux_secret_identity(spelling).value(), absolute) << spelling;
  }
  EXPECT_NE(linux_secret_identity("second.identity").value(), absolute);
  EXPECT_NE(linux_secret_identity("other/device.identity").value(), absolute);
}

TEST(LinuxSecretIdentityTest, EmptyPathCannotBeResolved) {
  const auto key = linux_secret_identity("");
  ASSERT_FALSE(key.has_value());
  // The path goes at the end of the message, so an empty one leaves a trailing space.
  EXPECT_EQ(key.error().message(), "cannot resolve identity path ");
}

TEST(DeviceStoreDiscoverTest, PrefersXdgConfigHomeThenHome) {
  struct Case {
    std::optional<std::string> config_home;
    std::optional<std::string> home;
    std::string expected;
  };
  // An XDG_CONFIG_HOME that is set but empty still wins over HOME and gives a relative path; HOME
  // counts only when the first variable is unset.
  const Case cases[] = {
      {"/d", "/h", "/d/qx_remote/device.identity"},
      {std::nullopt, "/h", "/h/.config/qx_remote/device.identity"},
      {"", "/h", "qx_remote/device.identity"},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so settings from one row do not reach the next.
    ScopedEnvironment environment;
    c.config_home ? environment.set("XDG_CONFIG_HOME", *c.config_home) : environment.unset("XDG_CONFIG_HOME");
    c.home ? environment.set("HOME", *c.home) : environment.unset("HOME");
    EXPECT_EQ(DeviceStore::discover().value().path(), c.expected);
  }
}

TEST(DeviceStoreDiscoverTest, FailsWithoutEitherVariable) {
  ScopedEnvironment environment;
  environment.unset("XDG_CONFIG_HOME");
  environment.unset("HOME");
  const auto store = DeviceStore::discover();
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().message(), "neither XDG_CONFIG_HOME nor HOME is available");
}

}  // namespace
}  // namespace qx_remote_client_core::store
