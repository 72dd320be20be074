/*
 * Loads, creates and saves a device identity whose record is kept in the Secret Service while the
 * file at path_ holds a marker. load compares the file with that marker: a match leads to the
 * keyring, and other contents are parsed as plain record JSON and passed to save. The record goes
 * into the keyring as the base64 form of its JSON, and load_from_keyring undoes those steps in
 * reverse. Buffers holding the record are put under WipeOnExit once they are known to hold a
 * value.
 */
#include "client_core/store/device_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "client_core/store/config_directory.hpp"
#include "client_core/store/identity_marker.hpp"
#include "client_core/store/linux_secret_identity.hpp"
#include "client_core/store/read_to_end.hpp"
#include "client_core/store/record_json.hpp"
#include "client_core/store/secret_tool.hpp"
#include "client_core/store/wipe.hpp"
#include "protocol/base64.hpp"
#include "protocol/json_text.hpp"

namespace qx_remote_client_core::store {

using qx_remote_protocol::Error;
using qx_remote_protocol::Result;
using qx_remote_protocol::Status;

namespace {

// Leading and trailing whitespace removed (secret-tool may end its output with a line feed).
std::string_view trimmed(std::string_view text) {
  constexpr std::string_view whitespace = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(whitespace);
  if (first == std::string_view::npos) return {};
  // For a space, ab and a line feed, first is 1 and the last kept index is 2, so the length is 2 -
  // 1 + 1 = 2. The second search cannot fail, since the first one found a character.
  return text.substr(first, text.find_last_not_of(whitespace) - first + 1);
}

// The view borrows the bytes, so the vector has to outlive it.
std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

Result<std::string> read_identity_file(const std::filesystem::path& path) {
  const std::string message = "cannot read identity at " + path.string();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Error::from_errno(message, errno));
  // The result is examined only after the descriptor is closed, so a failed read does not leak it.
  auto contents = read_to_end(fd);
  ::close(fd);
  if (!contents) return std::unexpected(Error(message, contents.error()));
  return std::move(*contents);
}

// The record JSON and its base64 form exist only inside this call and are wiped on the way out.
Status store_in_keyring(const std::filesystem::path& path, const DeviceRecord& record) {
  auto json = write_record_json(record);
  if (!json) return std::unexpected(std::move(json.error()));
  WipeOnExit wipe_json(*json);
  auto identity_key = linux_secret_identity(path);
  if (!identity_key) return std::unexpected(std::move(identity_key.error()));
  std::string secret =
      qx_remote_protocol::base64_encode({reinterpret_cast<const std::uint8_t*>(json->data()), json->size()});
  WipeOnExit wipe_secret(secret);
  return secret_tool_store(*identity_key, secret);
}

}  // namespace

Result<DeviceStore> DeviceStore::discover() {
  auto directory = config_directory();
  if (!directory) return std::unexpected(std::move(directory.error()));
  return DeviceStore(*directory / "device.identity");
}

Result<DeviceRecord> DeviceStore::load() const {
  auto contents = read_identity_file(path_);
  if (!contents) return std::unexpected(std::move(contents.error()));
  WipeOnExit wipe_contents(*contents);
  // The comparison is exact: a marker with one extra byte is handled as legacy JSON.
  if (*contents == identity_marker) return load_from_keyring();
  return migrate_legacy(*contents);
}

Result<DeviceRecord> DeviceStore::load_from_keyring() const {
  auto identity_key = linux_secret_identity(path_);
  if (!identity_key) return std::unexpected(std::move(identity_key.error()));
  auto output = secret_tool_lookup(*identity_key);
  if (!output) return std::unexpected(std::move(output.error()));
  WipeOnExit wipe_output(*output);
  if (!qx_remote_protocol::is_valid_utf8(*output)) {
    return qx_remote_protocol::fail("Secret Service returned invalid text");
  }
  // Base64 text has no whitespace of its own, so trimming cannot remove part of the record.
  auto json = qx_remote_protocol::base64_decode(trimmed(*output));
  if (!json) {
    return qx_remote_protocol::fail("Secret Service returned an invalid device identity",
                                    json.error().to_error());
  }
  WipeOnExit wipe_json(*json);
  return read_record_json(as_text(*json));
}

Result<DeviceRecord> DeviceStore::migrate_legacy(std::string_view file_contents) const {
  auto record = read_record_json(file_contents);
  if (!record) return record;
  // save also turns the file into the marker, so the next load goes to the keyring. If it fails,
  // the record is withheld even though it was read correctly.
  if (auto saved = save(*record); !saved) {
    return qx_remote_protocol::fail("cannot migrate the legacy Linux identity into Secret Service",
                                    std::move(saved.error()));
  }
  return record;
}

Result<DeviceRecord> DeviceStore::load_or_create() const {
  struct stat metadata {};
  // A file that exists is loaded whatever it holds, so a damaged one gives an error and is not
  // replaced by a new key.
  if (::stat(path_.c_str(), &metadata) == 0) return load();
  DeviceRecord record;
  record.secret = qx_remote_protocol::DeviceKey::generate().secret();
  // The new key is returned only once it has been stored, so no caller starts using an identity
  // that would be gone at the next start.
  if (auto saved = save(record); !saved) return std::unexpected(std::move(saved.error()));
  return record;
}

Status DeviceStore::save(const DeviceRecord& record) const {
  // A bare file name lives in the working directory; only a path naming no file has no parent.
  if (!path_.has_filename()) return qx_remote_protocol::fail("identity path has no parent");
  const auto directory = path_.parent_path();
  // For the bare name device.identity the parent is empty and there is nothing to create.
  if (!directory.empty()) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) return std::unexpected(Error("cannot create identity directory " + directory.string(), error));
  }

  // A keyring failure returns before the file is touched, so legacy JSON survives a failed
  // migration and a later load can try again.
  if (auto stored = store_in_keyring(path_, record); !stored) return stored;
  return write_identity_marker(path_);
}

}  // namespace qx_remote_client_core::store
