/*
 * Starts the helper processes of a desktop session and holds each caller back until the new
 * process can be seen working, not merely spawned. Readiness is read from outside: a socket file,
 * a client listing or an owned bus name, each polled through wait_until under the caller's limit.
 * The media services come back through reference parameters, while the two portal starters hand
 * over ownership only on success.
 */
#include "tests/support/desktop_services.hpp"

#include "tests/support/private_session_bus.hpp"

namespace qx_remote_test {

using namespace std::chrono_literals;

// NameHasOwner is answered by the bus daemon itself, so asking does not activate the service being
// waited for. Each probe is a separate dbus-send run with its own 5 s limit.
bool bus_name_owned(const SpawnedProcess::Environment& environment, const std::string& name,
                    std::chrono::milliseconds limit) {
  return wait_until(
      [&] {
        return run_to_completion(
                   {"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                    "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name},
                   environment, 5s)
                   .out.find("boolean true") != std::string::npos;
      },
      limit);
}

// The limit applies to each of the two waits, so a call can take about twice that long. On failure
// the out-parameters keep whatever was started, which leaves its output available to process_logs.
bool start_media_services(const SpawnedProcess::Environment& environment,
                          const std::filesystem::path& runtime, const CommandWrapper& wrap,
                          std::chrono::milliseconds limit, std::unique_ptr<SpawnedProcess>& pipewire,
                          std::unique_ptr<SpawnedProcess>& session_manager) {
  pipewire = std::make_unique<SpawnedProcess>(wrap({"pipewire"}), environment);
  if (!pipewire->started() ||
      !wait_until([&] { return std::filesystem::exists(runtime / "pipewire-0"); }, limit))
    return false;
  // Started only once the pipewire-0 socket exists, because the session manager connects to it as
  // a client.
  session_manager = std::make_unique<SpawnedProcess>(wrap({"wireplumber"}), environment);
  return session_manager->started() &&
         wait_until(
             [&] {
               return run_to_completion({"pw-cli", "ls", "Client"}, environment, 5s)
                          .out.find("WirePlumber") != std::string::npos;
             },
             limit);
}

std::unique_ptr<SpawnedProcess> start_permission_store(const SpawnedProcess::Environment& environment,
                                                       std::chrono::milliseconds limit) {
  auto store = std::make_unique<SpawnedProcess>(
      std::vector<std::string>{"/usr/libexec/xdg-permission-store", "--replace"}, environment);
  // On failure the local owner is destroyed on return, so the process and its output do not reach
  // the caller.
  if (!store->started() || !bus_name_owned(environment, "org.freedesktop.impl.portal.PermissionStore", limit))
    return nullptr;
  return store;
}

std::unique_ptr<SpawnedProcess> start_portal(const SpawnedProcess::Environment& environment,
                                             const std::filesystem::path& portals,
                                             const std::filesystem::path& portal_file,
                                             std::chrono::milliseconds limit) {
  // copy_file without options throws if the target already exists, so each portals directory
  // serves one call.
  std::filesystem::copy_file(portal_file, portals / portal_file.filename());
  // The directory override goes into a copy, leaving the caller's environment unchanged for its
  // other processes.
  auto with_portals = environment;
  with_portals["XDG_DESKTOP_PORTAL_DIR"] = portals.string();
  auto portal = std::make_unique<SpawnedProcess>(
      std::vector<std::string>{"/usr/libexec/xdg-desktop-portal", "--replace"}, with_portals);
  if (!portal->started() || !bus_name_owned(environment, "org.freedesktop.portal.Desktop", limit))
    return nullptr;
  return portal;
}

std::string process_logs(std::initializer_list<std::pair<const char*, const SpawnedProcess*>> processes) {
  std::string text;
  for (const auto& [name, process] : processes) {
    // Services that were never started are null and are left out.
    if (process == nullptr) continue;
    text += std::string("--- ") + name + "\n" + process->standard_output() + process->standard_error();
  }
  return text;
}

}  // namespace qx_remote_test
