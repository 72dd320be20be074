#include "agent/desktop_ui/consent_dialog.hpp"

#include <cstdlib>

#include "client_core/api/outside_text.hpp"
#include "client_core/store/child_process.hpp"
#include "qx_remote/build_config.hpp"

namespace qx_remote_agent::desktop_ui {

namespace {

// What this release does on Linux, as each prompt must say it.
constexpr std::string_view view_notice =
    "On Linux this release gives mouse and keyboard control only to a session that asks for it and that "
    "you allow; this one asks to view only. Clipboard, files and command execution are not available. "
    "The qx_remote window and its title show a permanent ACTIVE indicator with a Stop button.";
constexpr std::string_view control_notice =
    "On Linux this release can give mouse and keyboard control when you choose \"View and control\". "
    "On GNOME and KDE the desktop then asks its own question for the screen and the input; elsewhere "
    "nothing else on this computer asks again before the control starts. Clipboard, files and command "
    "execution are not available. The qx_remote window and its title show a permanent ACTIVE indicator "
    "with a Stop button.";
constexpr std::string_view no_control_notice =
    "This desktop cannot take remote mouse and keyboard input from this release, so this session is "
    "screen-view only: mouse, keyboard, clipboard, files and command execution are not available. The "
    "qx_remote window and its title show a permanent ACTIVE indicator with a Stop button.";

// With --switch the dialog exits 1 for every extra button and prints the chosen button's label;
// Return, Escape and a closed or destroyed window print nothing.
constexpr int extra_button_exit = 1;
constexpr std::string_view yes_answer = "Yes\n";
constexpr std::string_view view_only_answer = "View only\n";
constexpr std::string_view control_answer = "View and control\n";
// Return on a plain question (and a destroyed window) exits 0.
constexpr int plain_answer_exit = 0;

bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// Whether a window asked the user: a button's label was printed, or the program ended as a
// window's ways out end it. A toolkit that cannot reach a display also exits 1 without a word, so
// a session without any display counts as not shown.
bool dialog_was_shown(const std::string& answer, int status) {
  if (!answer.empty()) return true;
  return has_display() && (status == plain_answer_exit || status == extra_button_exit);
}

}  // namespace

std::string consent_message(std::string_view display_name, std::string_view device_id, ControlOffer offer) {
  const bool control = offer == ControlOffer::Offered;
  // Both come from the control plane: the user must read exactly who asks, on one line, with the
  // answer buttons still on the screen.
  using qx_remote_client_core::api::display_text;
  std::string message = display_text(display_name);
  message += " (";
  message += display_text(device_id);
  message += control ? ") requests to view and control this screen." : ") requests to view this screen.";
  message +=
      "\n\nAccept only if you initiated support. The operator can see everything displayed until you "
      "stop. ";
  if (control) {
    message +=
        "With \"View and control\" the operator can also move your mouse and type on this computer until "
        "you press Stop. ";
  }
  message +=
      "A permanent local ACTIVE indicator and Stop action remain visible.\n\nThis authorizes only the "
      "current session; it is not blanket GDPR consent. ";
  message += control ? control_notice : offer == ControlOffer::NotAsked ? view_notice : no_control_notice;
  message += "\n\nPrivacy: ";
  message += qx_remote::build_config::privacy_url;
  return message;
}

std::vector<std::string> consent_dialog_command(std::string_view display_name, std::string_view device_id,
                                                ControlOffer offer) {
  std::vector<std::string> command{"zenity",
                                   "--question",
                                   "--switch",
                                   "--no-markup",
                                   "--icon-name=dialog-warning",
                                   "--title=" + std::string(consent_title),
                                   "--text=" + consent_message(display_name, device_id, offer),
                                   "--extra-button=No"};
  if (offer == ControlOffer::Offered) {
    command.emplace_back("--extra-button=View only");
    command.emplace_back("--extra-button=View and control");
  } else {
    command.emplace_back("--extra-button=Yes");
  }
  return command;
}

ConsentOutcome ask_consent(std::string_view display_name, std::string_view device_id, ControlOffer offer) {
  using qx_remote_client_core::store::ChildProcess;
  auto dialog = ChildProcess::spawn(consent_dialog_command(display_name, device_id, offer),
                                    ChildProcess::Input::Empty, ChildProcess::Output::Capture);
  if (!dialog) return {};
  const auto answer = dialog->read_stdout();
  const auto status = dialog->wait();
  const bool shown = answer && status && dialog_was_shown(*answer, *status);
  if (!answer || !status || *status != extra_button_exit) return {.shown = shown};
  // Only the labels of this prompt's own buttons answer it.
  if (offer == ControlOffer::Offered) {
    const bool control = *answer == control_answer;
    return {.accepted = control || *answer == view_only_answer, .input_granted = control, .shown = shown};
  }
  return {.accepted = *answer == yes_answer, .shown = shown};
}

}  // namespace qx_remote_agent::desktop_ui
