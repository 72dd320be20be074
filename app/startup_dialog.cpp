#include "app/startup_dialog.hpp"

#include <cstdlib>
#include <iostream>

#include "client_core/store/child_process.hpp"

namespace qx_remote {

namespace {

constexpr const char* title = "qx_remote could not start";

bool has_display() {
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

// zenity exits 0 (OK) or 1 (closed) once the user has seen the dialog; anything else means it
// could not be shown.
bool show_dialog(const std::string& body) {
  using qx_remote_client_core::store::ChildProcess;
  if (!has_display()) return false;
  auto dialog = ChildProcess::spawn(
      {"zenity", "--error", "--no-markup", std::string("--title=") + title, "--text=" + body},
      ChildProcess::Input::Empty, ChildProcess::Output::Discard);
  if (!dialog) return false;
  const auto status = dialog->wait();
  return status && (*status == 0 || *status == 1);
}

}  // namespace

void show_startup_failure(const qx_remote_protocol::Error& error) {
  const std::string body = "qx_remote could not start safely.\n\n" + error.to_string();
  // One insertion is one locked write, so the line never interleaves with another thread's.
  if (!show_dialog(body)) std::cerr << std::string(title) + ": " + error.to_string() + '\n';
}

}  // namespace qx_remote
