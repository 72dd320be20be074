#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/spawned_process.hpp"

namespace qx_remote_test {

// What a headless Wayland desktop fixture runs beside its compositor, each on the desktop's own
// session bus and runtime directory (given by `environment`).

// Turns a command line into the one to run (as another user, say).
using CommandWrapper = std::function<std::vector<std::string>(std::vector<std::string>)>;

// Whether `name` gets an owner on the desktop's session bus within `limit`.
bool bus_name_owned(const SpawnedProcess::Environment& environment, const std::string& name,
                    std::chrono::milliseconds limit);

// PipeWire, then its session manager, which links the portal's streams to their consumers and
// needs PipeWire up first. False unless both run and the manager has joined within `limit` each.
bool start_media_services(const SpawnedProcess::Environment& environment,
                          const std::filesystem::path& runtime, const CommandWrapper& wrap,
                          std::chrono::milliseconds limit, std::unique_ptr<SpawnedProcess>& pipewire,
                          std::unique_ptr<SpawnedProcess>& session_manager);

// The portal's permission store (where restore tokens live); null unless it took its name in time.
std::unique_ptr<SpawnedProcess> start_permission_store(const SpawnedProcess::Environment& environment,
                                                       std::chrono::milliseconds limit);

// The portal with only the backend that `portal_file` describes, whatever else the machine has
// installed (the file is copied into `portals`); null unless it took its name in time.
std::unique_ptr<SpawnedProcess> start_portal(const SpawnedProcess::Environment& environment,
                                             const std::filesystem::path& portals,
                                             const std::filesystem::path& portal_file,
                                             std::chrono::milliseconds limit);

// Everything the named processes wrote, each under its name, for a failing test's message.
std::string process_logs(std::initializer_list<std::pair<const char*, const SpawnedProcess*>> processes);

}  // namespace qx_remote_test
