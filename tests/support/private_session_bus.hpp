#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/spawned_process.hpp"

namespace qx_remote_test {

// Polls `ready` until it holds or `limit` passed; the fixtures use it to wait for their daemons.
template <typename Ready>
bool wait_until(Ready ready, std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A D-Bus session bus of a fixture's own, listening in `directory`. It only routes messages:
// without a service directory it activates nothing, so a missing service stays missing and no
// daemon escapes the fixture's process ids. Any user may connect: a fixture's daemons that run as
// nobody share it with the test.
struct PrivateSessionBus {
  std::unique_ptr<SpawnedProcess> daemon;
  std::string address;  // for DBUS_SESSION_BUS_ADDRESS
};

// The bus once it printed its address within `limit`, or nothing.
std::optional<PrivateSessionBus> start_private_session_bus(const std::filesystem::path& directory,
                                                           const SpawnedProcess::Environment& environment,
                                                           std::chrono::steady_clock::duration limit);

}  // namespace qx_remote_test
