#pragma once

#include <filesystem>

#include "protocol/error.hpp"

namespace qx_remote_client_core::store {

// Locates and reads or writes one device identity: the file at `path` and its keyring item.
class DeviceStore {
 public:
  explicit DeviceStore(std::filesystem::path path) : path_(std::move(path)) {}

  // The default identity file under XDG_CONFIG_HOME (or HOME/.config). Touches nothing on disk.
  static qx_remote_protocol::Result<DeviceStore> discover();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace qx_remote_client_core::store
