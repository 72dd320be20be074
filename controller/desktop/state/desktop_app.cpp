#include "controller/desktop/state/desktop_app.hpp"

#include <algorithm>
#include <type_traits>

#include "client_core/api/outside_text.hpp"
#include "client_core/store/device_record.hpp"

namespace qx_remote_controller::desktop {

using qx_remote_client_core::api::display_text;
using qx_remote_client_core::session_status::VisibleSessionSnapshot;
using qx_remote_client_core::session_status::VisibleSessionStatus;
using qx_remote_client_core::store::current_legal_version;

DesktopApp::DesktopApp(CommandSender command_tx, EventReceiver event_rx,
                       std::shared_ptr<std::atomic<bool>> cancel,
                       std::shared_ptr<VisibleSessionStatus> session_status, Clock::time_point now)
    : command_tx(std::move(command_tx)),
      event_rx(std::move(event_rx)),
      // In the past, so that the first eligible frame refreshes at once.
      last_refresh(now - std::chrono::seconds(30)),
      cancel(std::move(cancel)),
      session_status(std::move(session_status)) {}

WindowState window_state(const DesktopApp& app) {
  if (!app.legal_accepted) return WindowState::Legal;
  if (!app.device_id) return WindowState::Register;
  return app.live_texture ? WindowState::Live : WindowState::Dashboard;
}

void close_live_view(DesktopApp& app, WindowPort& port) {
  // The user has seen the failed session's picture and error and goes back to the devices.
  if (app.live_view_ended_by_error) {
    app.error.reset();
    app.error_is_session_failure = false;
  }
  if (app.live_texture) port.release_texture(*app.live_texture);
  app.live_texture.reset();
  app.live_view_ended_by_error = false;
  app.picture_focused = false;
  app.monitor_index = 0;
  app.monitor_count = 1;
  app.frame_rate.clear();
  app.frames_per_second = 0;
  if (app.fullscreen) {
    app.fullscreen = false;
    port.set_fullscreen(false);
  }
}

namespace {

std::set<std::string> device_ids(const qx_remote_client_core::api::AddressBook& book) {
  std::set<std::string> ids;
  for (const auto& device : book.devices) ids.insert(device.public_id);
  return ids;
}

// An outcome that is not a session's own takes an earlier error away, unless that error is a
// session's failure, which stays until the user has moved on.
void clear_error_unless_session_failure(DesktopApp& app) {
  if (!app.error_is_session_failure) app.error.reset();
}

void forget_pairing_code(DesktopApp& app) {
  app.pairing_code.reset();
  app.pairing_expires.reset();
  app.devices_before_pairing_code.reset();
}

// The event table of the window, one overload per event.
class EventApplier {
 public:
  EventApplier(DesktopApp& app, Clock::time_point now, WindowPort& port)
      : app_(app), now_(now), port_(port) {}

  void operator()(event::IdentityLoaded& loaded) {
    app_.device_id = std::move(loaded.device_id);
    app_.legal_accepted = loaded.legal_accepted;
    app_.legal_confirmed = loaded.legal_accepted;
    if (!loaded.legal_accepted) {
      app_.status = "Review and accept legal version " + std::string(current_legal_version) + " to continue";
    } else if (!app_.device_id) {
      app_.status = "Register this " + std::string(platform_word) + " device to continue";
    } else {
      app_.status = "Identity ready";
      app_.send(command::Refresh{});
      // This refresh counts for the periodic rule: one Refresh, not two in the same frame.
      app_.last_refresh = now_;
    }
  }

  void operator()(event::AddressBookLoaded& loaded) {
    app_.address_book = std::move(loaded.address_book);
    app_.address_book_loaded = true;
    app_.last_refresh = now_;
    clear_error_unless_session_failure(app_);
    if (!app_.pairing_code) return;
    if (!app_.devices_before_pairing_code) {
      app_.devices_before_pairing_code = device_ids(app_.address_book);
      return;
    }
    const auto& before = *app_.devices_before_pairing_code;
    if (std::ranges::any_of(app_.address_book.devices,
                            [&](const auto& device) { return !before.contains(device.public_id); }))
      forget_pairing_code(app_);
  }

  void operator()(event::PairingCodeCreated& created) {
    app_.pairing_code = display_text(created.code);
    // A lifetime beyond any clock's range still means "valid for now".
    constexpr std::uint64_t longest = 100ULL * 365 * 24 * 3600;
    app_.pairing_expires = now_ + std::chrono::seconds(std::min(created.expires_in_seconds, longest));
    app_.devices_before_pairing_code =
        app_.address_book_loaded ? std::optional(device_ids(app_.address_book)) : std::nullopt;
    app_.status = "One-time pairing code created";
    clear_error_unless_session_failure(app_);
  }

  void operator()(event::StatusText& text) {
    app_.session_busy = text.text.starts_with("ACTIVE") || text.text.starts_with("Waiting");
    app_.status = display_text(text.text, shown_message_limit);
    app_.error.reset();
    app_.error_is_session_failure = false;
  }

  void operator()(event::RemoteFrame& frame) {
    // The worker checks every frame; a size that does not match would make the upload read past
    // the buffer, so such a frame is not shown.
    if (frame.rgba.size() != std::uint64_t{frame.width} * frame.height * 4 || frame.width == 0 ||
        frame.height == 0)
      return;
    if (app_.live_texture)
      port_.replace_texture(*app_.live_texture, frame.width, frame.height, frame.rgba);
    else
      app_.live_texture = port_.create_texture(frame.width, frame.height, frame.rgba);
    app_.frame_width = frame.width;
    app_.frame_height = frame.height;
    app_.frame_rate.frame_shown(now_);
    app_.monitor_index = frame.monitor_index;
    app_.monitor_count = std::max<std::uint16_t>(frame.monitor_count, 1);
    app_.session_busy = true;
    app_.live_view_ended_by_error = false;
  }

  void operator()(event::TargetInfo& info) {
    app_.target_version = std::move(info.target_client_version);
    app_.target_profile = std::move(info.screen_profile);
  }

  void operator()(const event::InputGranted& granted) { app_.input_granted = granted.granted; }

  void operator()(const event::SessionEnded&) {
    app_.session_busy = false;
    app_.input_granted = false;
    app_.remote_keys_down.clear();
    app_.status = std::string(session_ended_status);
    app_.target_version.reset();
    app_.target_profile.reset();
    close_live_view(app_, port_);
  }

  void operator()(event::SessionHistoryLoaded& loaded) {
    apply_history_loaded(app_.history, std::move(loaded));
  }

  void operator()(event::ErrorText& error) {
    // While a session is requested or runs, every error is its end (the worker does nothing else
    // meanwhile); so is one that arrives while the picture of a failed session is still shown.
    const bool session_failed = app_.session_busy || app_.live_texture.has_value();
    app_.session_busy = false;
    app_.input_granted = false;
    app_.remote_keys_down.clear();
    app_.target_version.reset();
    app_.target_profile.reset();
    app_.error = display_text(error.text, shown_message_limit);
    if (session_failed) {
      // The status line said "ACTIVE session …" or "Waiting …": no longer true.
      app_.status = std::string(session_ended_status);
      app_.error_is_session_failure = true;
    }
    // No orderly end follows an error: the picture stays for the user to read the error beside
    // it, and the live view offers the way back.
    if (app_.live_texture) app_.live_view_ended_by_error = true;
  }

 private:
  DesktopApp& app_;
  Clock::time_point now_;
  WindowPort& port_;
};

}  // namespace

void apply_event(DesktopApp& app, Event event, Clock::time_point now, WindowPort& port) {
  std::visit(EventApplier(app, now, port), event);
}

void drain_events(DesktopApp& app, Clock::time_point now, WindowPort& port) {
  while (auto event = app.event_rx.try_receive()) apply_event(app, std::move(*event), now, port);
  app.frames_per_second = app.frame_rate.per_second(now);
}

void refresh_if_due(DesktopApp& app, Clock::time_point now) {
  if (!app.device_id || !app.legal_accepted || app.session_busy) return;
  if (now - app.last_refresh <= refresh_interval) return;
  app.send(command::Refresh{});
  app.last_refresh = now;
}

void expire_pairing_code(DesktopApp& app, Clock::time_point now) {
  if (app.pairing_expires && now >= *app.pairing_expires) forget_pairing_code(app);
}

std::uint64_t pairing_seconds_left(const DesktopApp& app, Clock::time_point now) {
  if (!app.pairing_expires || now >= *app.pairing_expires) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::floor<std::chrono::seconds>(*app.pairing_expires - now).count());
}

std::string_view title_for(const VisibleSessionSnapshot& snapshot) {
  return snapshot.active ? sharing_window_title : window_title;
}

std::string sharing_banner_text(const VisibleSessionSnapshot& snapshot) {
  return "Session " + (snapshot.session_label ? display_text(*snapshot.session_label) : "active") + " — " +
         (snapshot.input_allowed ? "SCREEN + INPUT" : "SCREEN ONLY");
}

std::string trimmed(std::string_view text) {
  constexpr std::string_view white = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(white);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(white) - first + 1));
}

void press_register(DesktopApp& app) {
  std::string name = trimmed(app.register_name);
  if (!name.empty()) app.send(command::RegisterDevice{std::move(name)});
}

}  // namespace qx_remote_controller::desktop
