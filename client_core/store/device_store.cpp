#include "client_core/store/device_store.hpp"

#include <cstdlib>

namespace qx_remote_client_core::store {

using qx_remote_protocol::Result;

Result<DeviceStore> DeviceStore::discover() {
  std::filesystem::path directory;
  // An empty XDG_CONFIG_HOME counts as set (a directory relative to the working directory).
  if (const char* config_home = std::getenv("XDG_CONFIG_HOME")) {
    directory = std::filesystem::path(config_home) / "qx_remote";
  } else if (const char* home = std::getenv("HOME")) {
    directory = std::filesystem::path(home) / ".config" / "qx_remote";
  } else {
    return qx_remote_protocol::fail("neither XDG_CONFIG_HOME nor HOME is available");
  }
  return DeviceStore(directory / "device.identity");
}

}  // namespace qx_remote_client_core::store
