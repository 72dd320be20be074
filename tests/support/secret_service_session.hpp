#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/spawned_process.hpp"

namespace qx_remote_test {

// A private D-Bus session bus, and on it (unless asked for none) a gnome-keyring-daemon whose
// login keyring is created and unlocked with a test password. Everything lives in a fresh
// temporary directory that also serves as HOME and the XDG directories, so the user's own bus
// and keyring are never touched. The bus activates no services, so nothing is started behind
// our back; both daemons are stopped by process id on destruction. Needs no display.
class SecretServiceSession {
 public:
  enum class Keyring { Unlocked, Absent };

  explicit SecretServiceSession(Keyring keyring = Keyring::Unlocked);
  SecretServiceSession(const SecretServiceSession&) = delete;
  SecretServiceSession& operator=(const SecretServiceSession&) = delete;
  ~SecretServiceSession();

  // The bus is up and, when a keyring was asked for, the unlocked login keyring answers.
  bool running() const { return running_; }
  const std::filesystem::path& root() const { return root_.path(); }

  // What a program needs to use this session instead of the user's: DBUS_SESSION_BUS_ADDRESS,
  // HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and XDG_RUNTIME_DIR (no PATH).
  const SpawnedProcess::Environment& environment() const { return environment_; }

  // Locks the login keyring over D-Bus, as a desktop's screen lock would.
  bool lock_keyring() const;

  // secret-tool against this session. `attributes` alternate names and values.
  std::optional<std::string> lookup_secret(const std::vector<std::string>& attributes) const;
  bool store_secret(const std::string& label, const std::vector<std::string>& attributes,
                    const std::string& secret) const;

 private:
  SpawnedProcess::Environment environment_with_path() const;
  std::optional<std::string> call_secret_service(const std::vector<std::string>& method_and_arguments) const;
  bool start_bus();
  bool start_keyring();

  TemporaryDirectory root_;
  SpawnedProcess::Environment environment_;
  // Declared in start order: destruction stops the keyring before its bus.
  std::unique_ptr<SpawnedProcess> bus_;
  std::unique_ptr<SpawnedProcess> keyring_;
  bool running_ = false;
};

}  // namespace qx_remote_test
