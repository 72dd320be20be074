#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/capture/screen_capture.hpp"
#include "client_core/api/api_client.hpp"
#include "client_core/api/records.hpp"
#include "client_core/store/device_record.hpp"
#include "protocol/input_event.hpp"

namespace qx_remote_test {

// The target's end of a session assembled from the program's own pieces (control-plane calls,
// session socket, handshake, negotiation as answerer, frame production with the synthetic
// pattern), paced like the target agent, on a thread of its own. It records what the controller
// sends, and can be told to stop or to lose its data channel.
class ScriptedTarget {
 public:
  using Clock = std::chrono::steady_clock;

  // What the controller sent, as the target saw it.
  struct Log {
    std::vector<std::pair<Clock::time_point, nlohmann::json>> socket_messages;
    std::vector<qx_remote_protocol::InputEvent> inputs;  // decrypted, from either transport
    std::size_t frames_sent = 0;
    std::vector<Clock::time_point> frames_started;  // when the capture of each sent frame began
    bool on_data_channel = false;
    std::optional<std::string> outcome;  // empty text: ended by a stop; else the error

    // Session-socket messages of the given "type" (and payload "kind", when given).
    std::vector<nlohmann::json> of_type(const std::string& type, const std::string& kind = "") const;
  };

  struct Options {
    bool allow_input = false;
    bool refuse_webrtc = false;  // signals the relay instead of answering the offer
    bool join = true;            // false: accepts, then never opens its session socket
    // The screen to capture; the synthetic test pattern without one.
    std::function<std::unique_ptr<qx_remote_agent::ScreenCapture>()> screen = nullptr;
  };

  ScriptedTarget(qx_remote_client_core::api::ApiClient api,
                 qx_remote_client_core::store::DeviceRecord record);
  ~ScriptedTarget();
  ScriptedTarget(const ScriptedTarget&) = delete;
  ScriptedTarget& operator=(const ScriptedTarget&) = delete;

  // The pending requests once there are at least `count` (oldest first); fails the test after 30 s.
  std::vector<qx_remote_client_core::api::PendingSession> wait_for_pending(std::size_t count);
  void reject(const std::string& session_id);
  // Accepts the session and serves it on the target's thread until either side stops.
  void accept_and_serve(const std::string& session_id, Options options);

  // The local user's Stop: the next step sends the stop message.
  void stop_sharing() { stop_requested_ = true; }
  // The data channel goes away (as when the network path dies); frames carry on over the relay.
  void drop_data_channel() { drop_requested_ = true; }

  // Waits up to `limit` until `condition` holds for the log; false when it never did.
  bool wait_until(const std::function<bool(const Log&)>& condition,
                  std::chrono::steady_clock::duration limit = std::chrono::seconds(30));
  Log snapshot();
  // Waits for the serving thread to end.
  void join();

 private:
  struct Serving;
  void record(const std::function<void(Log&)>& change);

  qx_remote_client_core::api::ApiClient api_;
  qx_remote_client_core::store::DeviceRecord record_;
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> drop_requested_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  Log log_;
  std::thread thread_;
};

}  // namespace qx_remote_test
