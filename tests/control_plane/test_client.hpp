#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/device_key.hpp"

namespace qx_remote_control_plane_test {

struct Origin {
  std::string host = "127.0.0.1";
  unsigned short port = 0;
};

struct HttpAnswer {
  int status = 0;
  std::string text;
  nlohmann::json body;  // discarded when the text is not JSON
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// One HTTP/1.1 request over a fresh loopback connection (blocking, for tests).
HttpAnswer http_request(const Origin& origin, const std::string& method, const std::string& path,
                        const std::string& body = {}, const Headers& headers = {});

// The four signature headers for a request signed by `key` at `timestamp` with `nonce`.
Headers signature_headers(const qx_remote_protocol::DeviceKey& key, const std::string& device_id,
                          const std::string& method, const std::string& path, const nlohmann::json& body,
                          std::uint64_t timestamp, const std::string& nonce);

// A device with its own key that registers and signs its calls like the program does.
class TestDevice {
 public:
  TestDevice(Origin origin, std::function<std::int64_t()> clock);

  HttpAnswer register_as(const std::string& display_name, const std::string& platform = "linux");
  // A signed call with the current time and a fresh nonce; GET sends no body.
  HttpAnswer call(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr);
  // The "authenticate" message of the presence socket.
  // Signed for the device's clock reading unless `timestamp` says otherwise.
  nlohmann::json presence_authentication(std::optional<std::int64_t> timestamp = std::nullopt) const;

  const std::string& id() const { return id_; }
  const qx_remote_protocol::DeviceKey& key() const { return key_; }
  std::int64_t now() const { return clock_(); }
  const Origin& origin() const { return origin_; }
  // For a server that came back on another port.
  void set_origin(Origin origin) { origin_ = std::move(origin); }

 private:
  Origin origin_;
  std::function<std::int64_t()> clock_;
  qx_remote_protocol::DeviceKey key_;
  std::string id_;
};

// A blocking WebSocket client for tests; every wait is bounded.
class TestSocket {
 public:
  // Opens ws://host:port/path, with "authorization: Bearer <ticket>" when a ticket is given.
  static std::unique_ptr<TestSocket> open(const Origin& origin, const std::string& path,
                                          const std::optional<std::string>& ticket = std::nullopt);
  ~TestSocket();

  bool send(const std::string& text);
  // The next text message, or nothing when the socket closed or nothing came within the limit
  // (after which the socket is unusable).
  std::optional<std::string> receive(std::chrono::milliseconds limit = std::chrono::seconds(5));
  std::optional<nlohmann::json> receive_json(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // True when the server closes the socket within the limit (messages before the close are skipped).
  bool closed_within(std::chrono::milliseconds limit);
  void close();

 private:
  struct Impl;
  struct Read {
    std::optional<std::string> text;
    bool timed_out = false;
  };
  explicit TestSocket(std::unique_ptr<Impl> impl);
  Read read(std::chrono::milliseconds limit);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qx_remote_control_plane_test
