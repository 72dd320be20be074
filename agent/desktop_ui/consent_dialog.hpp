#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qx_remote_agent {

// The local user's answer to one session request.
struct ConsentOutcome {
  bool accepted = false;
  bool input_granted = false;  // never true in this build: a Linux target is screen-view only
  // False when the prompt could not be put in front of the user: the refusal is then nobody's
  // answer, and the session history says so.
  bool shown = false;
};

}  // namespace qx_remote_agent

namespace qx_remote_agent::desktop_ui {

inline constexpr std::string_view consent_title = "qx_remote screen sharing request";

// The prompt's text, shown literally (no markup); the name and the identifier as display text.
std::string consent_message(std::string_view display_name, std::string_view device_id);

// The dialog program's argument vector. A plain question dialog answers Yes when Return is pressed
// or when another client destroys its window; with two extra buttons and --switch, only a click
// on "Yes" prints "Yes" and every other way out reads as No.
std::vector<std::string> consent_dialog_command(std::string_view display_name, std::string_view device_id);

// Shows the modal Yes/No question at warning level and blocks until it is closed. Accepted only on
// an explicit Yes; Return, Escape, closing or destroying the window, a missing dialog program or
// display, and a killed dialog are all refusals. `input_requested` is not used: this build never
// grants remote input. Not shown: the dialog program could not start, no display is set, or the
// program ended other than through a window (a signal, or a status that no answer gives).
ConsentOutcome ask_consent(std::string_view display_name, std::string_view device_id, bool input_requested);

}  // namespace qx_remote_agent::desktop_ui
