/*
 * Checks that write_identity_marker puts the marker in place of an existing file with owner-only
 * permissions, also when two threads write the same path. It writes a temporary file beside the
 * target and renames it over the target, so the tests look at the final contents, at leftovers and
 * at the error when the rename cannot happen.
 */
#include "client_core/store/identity_marker.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/spawned_process.hpp"

namespace qx_remote_client_core::store {
namespace {

namespace fs = std::filesystem;

std::string file_contents(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(IdentityMarkerTest, ReplacesTheFileWithAPrivateMarker) {
  qx_remote_test::TemporaryDirectory directory;
  for (const char* name : {"device.identity", "no-extension"}) {
    const fs::path path = directory.path() / name;
    std::ofstream(path) << R"({"secret":[1,2,3]})";
    // Opens the old file to everyone, so the check below fails if its permissions carry over to
    // the marker.
    fs::permissions(path, fs::perms::all);

    ASSERT_TRUE(write_identity_marker(path).has_value());
    EXPECT_EQ(file_contents(path), "QX_REMOTE_SECRET_SERVICE_V1\n");
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }
  // Nothing but the two identity files: each temporary file was renamed over its target.
  EXPECT_EQ(std::distance(fs::directory_iterator(directory.path()), fs::directory_iterator()), 2);
}

TEST(IdentityMarkerTest, ConcurrentWritersAllSucceed) {
  qx_remote_test::TemporaryDirectory directory;
  const fs::path path = directory.path() / "device.identity";
  // Both threads aim at one target, and so at the same temporary name beside it. Each counts
  // failures in its own int, read only after join(), so the counters need no lock.
  auto writer = [&](int& failures) {
    for (int i = 0; i < 100; ++i) failures += write_identity_marker(path).has_value() ? 0 : 1;
  };
  int first_failures = 0;
  int second_failures = 0;
  std::thread first(writer, std::ref(first_failures));
  std::thread second(writer, std::ref(second_failures));
  first.join();
  second.join();
  EXPECT_EQ(first_failures + second_failures, 0);
  EXPECT_EQ(file_contents(path), "QX_REMOTE_SECRET_SERVICE_V1\n");
}

TEST(IdentityMarkerTest, ReportsAFailedRename) {
  qx_remote_test::TemporaryDirectory directory;
  const fs::path path = directory.path() / "device.identity";
  fs::create_directories(path / "occupied");  // a non-empty directory cannot be replaced by a file
  const auto written = write_identity_marker(path);
  ASSERT_FALSE(written.has_value());
  // The message names both paths, and the temporary one is the target with its extension replaced:
  // device.identity becomes device.tmp.
  EXPECT_EQ(written.error().message(), "cannot atomically replace identity " + path.string() + " with " +
                                           (directory.path() / "device.tmp").string());
}

}  // namespace
}  // namespace qx_remote_client_core::store
