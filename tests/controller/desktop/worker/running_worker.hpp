#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "controller/desktop/worker/network_worker.hpp"

namespace qx_remote_test {

// One network worker thread with the window's ends of both channels and of the stop flag.
class RunningWorker {
 public:
  using Command = qx_remote_controller::desktop::Command;
  using Event = qx_remote_controller::desktop::Event;

  RunningWorker(qx_remote_client_core::api::ApiClient api, std::filesystem::path identity,
                qx_remote_controller::desktop::ControllerSessionSettings settings = {}) {
    auto commands = qx_remote_controller::desktop::make_unbounded_channel<Command>();
    auto events = qx_remote_controller::desktop::make_unbounded_channel<Event>();
    commands_.emplace(std::move(commands.first));
    events_.emplace(std::move(events.second));
    thread_ =
        std::thread([this, api = std::move(api), identity = std::move(identity), settings,
                     receiver = std::move(commands.second), sender = std::move(events.first)]() mutable {
          qx_remote_controller::desktop::network_worker(
              std::move(api), std::move(identity), std::move(receiver), std::move(sender), cancel_, settings);
        });
  }
  ~RunningWorker() { stop(); }

  void send(Command command) { ASSERT_TRUE(offer(std::move(command))); }
  // False once the worker has ended and dropped its end of the channel.
  bool offer(Command command) { return commands_->send(std::move(command)).has_value(); }

  // The next event within `limit`, which must be of kind T; an error event's text shows in the
  // failure.
  template <typename T>
  T next(std::chrono::steady_clock::duration limit = std::chrono::seconds(30)) {
    auto received = events_->receive_for(limit);
    if (!received) {
      ADD_FAILURE() << "no event";
      return T{};
    }
    if (auto* wanted = std::get_if<T>(&*received)) return std::move(*wanted);
    const auto* error = std::get_if<qx_remote_controller::desktop::event::ErrorText>(&*received);
    const auto* status = std::get_if<qx_remote_controller::desktop::event::StatusText>(&*received);
    ADD_FAILURE() << "unexpected event #" << received->index() << (error ? ": " + error->text : "")
                  << (status ? ": " + status->text : "");
    return T{};
  }

  // Any event that arrives within `limit`.
  std::optional<Event> next_any(std::chrono::steady_clock::duration limit) {
    return events_->receive_for(limit);
  }

  // Closes the command channel as a closing window does and waits for the worker to end; the
  // events it sent that nobody read.
  std::vector<Event> stop() {
    commands_.reset();
    if (thread_.joinable()) thread_.join();
    std::vector<Event> left;
    while (auto event = events_->try_receive()) left.push_back(std::move(*event));
    return left;
  }

  std::atomic<bool> cancel_{true};

 private:
  std::optional<qx_remote_controller::desktop::CommandSender> commands_;
  std::optional<qx_remote_controller::desktop::EventReceiver> events_;
  std::thread thread_;
};

}  // namespace qx_remote_test
