#pragma once

#include <filesystem>

#include "client_core/store/device_record.hpp"
#include "protocol/error.hpp"

namespace qx_remote_client_core::store {

// Locates and reads or writes one device identity: the file at `path`, which holds only a marker,
// and the Secret Service item keyed by the file's absolute path, which holds the record. Keeps no
// cache and no lock: every call goes to the file and the keyring again, and the file is only ever
// replaced atomically. Each call blocks while secret-tool runs.
class DeviceStore {
 public:
  explicit DeviceStore(std::filesystem::path path) : path_(std::move(path)) {}

  // The default identity file under XDG_CONFIG_HOME (or HOME/.config). Touches nothing on disk.
  static qx_remote_protocol::Result<DeviceStore> discover();

  // The stored record. An identity file from an older build that holds the record in plain JSON
  // is moved into the keyring on the way (the file becomes the marker).
  qx_remote_protocol::Result<DeviceRecord> load() const;
  // The stored record when the file exists, otherwise a new key saved and returned.
  qx_remote_protocol::Result<DeviceRecord> load_or_create() const;
  // Keyring item first, then the marker file, so a crash between the two leaves a usable identity.
  qx_remote_protocol::Status save(const DeviceRecord& record) const;

  const std::filesystem::path& path() const { return path_; }

 private:
  qx_remote_protocol::Result<DeviceRecord> load_from_keyring() const;
  qx_remote_protocol::Result<DeviceRecord> migrate_legacy(std::string_view file_contents) const;

  std::filesystem::path path_;
};

}  // namespace qx_remote_client_core::store
