#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qx_remote_agent {

// The local user's answer to one session request.
struct ConsentOutcome {
  bool accepted = false;
  bool input_granted = false;  // the user chose "View and control"
  // False when the prompt could not be put in front of the user: the refusal is then nobody's
  // answer, and the session history says so.
  bool shown = false;
};

}  // namespace qx_remote_agent

namespace qx_remote_agent::desktop_ui {

inline constexpr std::string_view consent_title = "qx_remote screen sharing request";

// What the prompt offers beyond viewing.
enum class ControlOffer {
  NotAsked,  // the request is to view only: Yes or No
  Offered,   // the request asks for control and this desktop can take input: No, View only, View and control
  Unavailable,  // the request asks for control, which this desktop cannot take: Yes or No to viewing
};

// The prompt's text, shown literally (no markup); the name and the identifier as display text.
std::string consent_message(std::string_view display_name, std::string_view device_id,
                            ControlOffer offer = ControlOffer::NotAsked);

// The dialog program's argument vector. A plain question dialog answers Yes when Return is pressed
// or when another client destroys its window; with only extra buttons and --switch, only a click on
// one of them prints its label, and every other way out reads as No.
std::vector<std::string> consent_dialog_command(std::string_view display_name, std::string_view device_id,
                                                ControlOffer offer = ControlOffer::NotAsked);

// Shows the modal question at warning level and blocks until it is closed. Accepted only on an
// explicit "Yes", "View only" or "View and control", and input granted only on the last; Return,
// Escape, closing or destroying the window, a missing dialog program or display, and a killed
// dialog are all refusals. Not shown: the dialog program could not start, no display is set, or the
// program ended other than through a window (a signal, or a status that no answer gives).
ConsentOutcome ask_consent(std::string_view display_name, std::string_view device_id, ControlOffer offer);

}  // namespace qx_remote_agent::desktop_ui
