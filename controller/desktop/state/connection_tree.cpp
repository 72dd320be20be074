/*
 * Draws the address book as a tree of folders and devices and turns the user's choices there into
 * commands. draw_tree only reads the book and collects clicks; apply_tree_clicks then changes the
 * selection in the app, so nothing shifts while rows are being drawn. The remaining functions
 * supply the row texts, decide which actions are available, and send pairing, folder, session and
 * placement commands from the app's input fields.
 */
#include "controller/desktop/state/connection_tree.hpp"

#include <algorithm>

#include "client_core/api/normalize_pairing_code.hpp"
#include "client_core/api/outside_text.hpp"

namespace qx_remote_controller::desktop {

using qx_remote_client_core::api::display_text;

namespace {

void draw_devices_in(TreeDrawer& drawer, const std::optional<std::string>& group_id,
                     const std::vector<AddressBookDevice>& devices,
                     const std::optional<std::string>& selected, TreeClicks& clicks) {
  for (const auto& device : devices) {
    // Both sides are optional, so an empty group_id selects the devices that are in no folder.
    if (device.group_id != group_id) continue;
    if (drawer.device_row(device, device.public_id == selected)) clicks.device = device.public_id;
  }
}

}  // namespace

void draw_group_tree(TreeDrawer& drawer, const std::optional<std::string>& parent,
                     const std::vector<AddressBookGroup>& groups,
                     const std::vector<AddressBookDevice>& devices,
                     const std::optional<std::string>& selected_device, TreeClicks& clicks,
                     std::set<std::string>& drawn) {
  for (const auto& folder : groups) {
    // The parent is compared first, so a folder is marked as drawn only where it belongs. The mark
    // stops repeated ids: a second entry "a" placed under "a" would otherwise recurse without end.
    if (folder.parent_group_id != parent || !drawn.insert(folder.id).second) continue;
    bool title_clicked = false;
    const bool open = drawer.open_folder(folder, title_clicked);
    // close_folder pairs only with an open folder; a closed one skips its contents and the closing
    // call.
    if (open) {
      draw_devices_in(drawer, folder.id, devices, selected_device, clicks);
      draw_group_tree(drawer, folder.id, groups, devices, selected_device, clicks, drawn);
      drawer.close_folder();
    }
    if (title_clicked) clicks.folder = folder.id;
  }
}

TreeClicks draw_tree(TreeDrawer& drawer, const qx_remote_client_core::api::AddressBook& book,
                     const std::optional<std::string>& selected_device) {
  TreeClicks clicks;
  draw_devices_in(drawer, std::nullopt, book.devices, selected_device, clicks);
  std::set<std::string> drawn;
  draw_group_tree(drawer, std::nullopt, book.groups, book.devices, selected_device, clicks, drawn);
  return clicks;
}

// Keeps at most one selection. If both clicks are set, the folder is handled last and clears the
// device again.
void apply_tree_clicks(DesktopApp& app, const TreeClicks& clicks) {
  if (clicks.device) {
    app.selected_device = clicks.device;
    app.selected_folder.reset();
    // A wish for input control made for one device must not carry over to the next one selected.
    app.request_input = false;
    // Looks up the selection just stored above, so the order matters. The edit fields then start
    // from the device's current alias and folder, or empty if it is not in the book.
    const auto* device = selected_device(app);
    app.alias_input = device && device->alias ? *device->alias : std::string();
    app.placement_folder = device ? device->group_id : std::nullopt;
  }
  if (clicks.folder) {
    app.selected_folder = clicks.folder;
    app.selected_device.reset();
  }
}

std::string shown_name(const AddressBookDevice& device) {
  return display_text(device.alias ? *device.alias : device.display_name);
}

std::string device_row_text(const AddressBookDevice& device) {
  return std::string(device.online ? "●" : "○") + " " + shown_name(device) + " — " +
         (device.online ? "Online" : "Offline") + "  [" + display_text(device.public_id) + "]";
}

std::string device_row_tooltip(const AddressBookDevice& device) {
  return "Platform: " + display_text(device.platform) + "\nLast seen: " + display_text(device.last_seen_at) +
         "\n" +
         (device.controllable ? "Remote connection allowed after target consent"
                              : "Paired as controller; not remotely controllable from this device");
}

std::string shown_folder_name(const AddressBookGroup& folder) {
  return display_text(folder.name);
}

std::string folder_row_text(const AddressBookGroup& folder) {
  return "▾  " + shown_folder_name(folder);
}

// Returns a pointer into the app's address book, valid only until that list changes. It is null
// when nothing is selected or when the selected id is no longer listed.
const AddressBookDevice* selected_device(const DesktopApp& app) {
  if (!app.selected_device) return nullptr;
  const auto& devices = app.address_book.devices;
  const auto found = std::ranges::find(devices, *app.selected_device, &AddressBookDevice::public_id);
  return found == devices.end() ? nullptr : &*found;
}

void pair_input_changed(DesktopApp& app) {
  app.pair_error.reset();
}

bool can_pair(const DesktopApp& app) {
  return !trimmed(app.pair_code_input).empty();
}

void press_pair(DesktopApp& app) {
  auto code = qx_remote_client_core::api::normalize_pairing_code(app.pair_code_input);
  if (!code) {
    // The input keeps its text so that the user can correct it.
    app.pair_error = std::string(pairing_code_help);
    return;
  }
  // The field is emptied when the command is sent, without waiting for the outcome of the claim.
  app.pair_code_input.clear();
  app.pair_error.reset();
  app.send(command::ClaimPairingCode{std::move(*code)});
}

bool can_add_folder(const DesktopApp& app) {
  return !trimmed(app.folder_name_input).empty();
}

void press_add_folder(DesktopApp& app) {
  // The selected folder becomes the parent; with none selected the new folder has no parent and
  // lands at the top level.
  app.send(command::CreateGroup{trimmed(app.folder_name_input), app.selected_folder});
  app.folder_name_input.clear();
}

namespace {

bool is_windows(const AddressBookDevice& device) {
  constexpr std::string_view windows = "windows";
  // Ignores case for ASCII letters only, independent of locale: 'W' is 87, and 87 - 65 + 97 gives
  // 119, 'w'. The lengths must match too, so "WINDOWS" qualifies and "Windows 11" does not.
  return std::ranges::equal(device.platform, windows,
                            [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
}

}  // namespace

bool offers_input_request(const AddressBookDevice& device) {
  return is_windows(device) || device.accepts_remote_input;
}

std::string_view input_request_note(const AddressBookDevice& device) {
  // The platform is tested first, so a Windows device gets this text whatever its
  // accepts_remote_input says.
  if (is_windows(device))
    return "Off by default. The Windows target receives a separate local Yes/No prompt and may continue "
           "screen-only.";
  if (device.accepts_remote_input)
    return "Off by default. The target's user chooses between View only and View and control, and can stop "
           "at any time.";
  return "This target does not offer remote mouse and keyboard control.";
}

bool can_request_session(const DesktopApp& app, const AddressBookDevice& device) {
  return device.online && device.controllable && !app.session_busy;
}

void request_session(DesktopApp& app, const AddressBookDevice& device) {
  // The condition is checked again here, and the busy flag is set before sending, so a second
  // press sends no second request while the flag stands.
  if (!can_request_session(app, device)) return;
  app.session_busy = true;
  // A ticked input request is dropped for a device that does not offer input; the session is then
  // asked for without it.
  app.send(command::ConnectTarget{device.public_id, app.request_input && offers_input_request(device)});
}

// Falls back to "Root" both for no folder and for an id that the address book does not list.
std::string placement_folder_name(const DesktopApp& app) {
  if (app.placement_folder) {
    const auto& groups = app.address_book.groups;
    const auto found = std::ranges::find(groups, *app.placement_folder, &AddressBookGroup::id);
    if (found != groups.end()) return shown_folder_name(*found);
  }
  return "Root";
}

void save_placement(const DesktopApp& app, const AddressBookDevice& device) {
  // A blank alias is sent as no alias: "  " trims to nothing and becomes nullopt, not an empty
  // string.
  std::string alias = trimmed(app.alias_input);
  app.send(command::MoveDevice{device.public_id, app.placement_folder,
                               alias.empty() ? std::nullopt : std::optional(std::move(alias))});
}

}  // namespace qx_remote_controller::desktop
