#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "client_core/api/curl_transfer.hpp"
#include "client_core/api/http_client.hpp"

namespace qx_remote_client_core::api {

// The thread that runs every transfer of one HttpClient through a curl multi handle (one connection
// pool). Other threads only hand work over under a short lock and wake the thread; handlers are
// never run here but posted to their own executors.
class HttpClient::TransferLoop {
 public:
  // Called on the loop thread; hands the outcome over to the awaiting side without running it.
  using Handler = std::move_only_function<void(HttpOutcome)>;

  static qx_remote_protocol::Result<std::shared_ptr<TransferLoop>> start(HttpSettings settings);
  ~TransferLoop();
  TransferLoop(const TransferLoop&) = delete;
  TransferLoop& operator=(const TransferLoop&) = delete;

  const HttpSettings& settings() const { return settings_; }
  // A fresh id for one transfer, known before it is submitted so that a cancellation handler can
  // name it.
  std::uint64_t new_id() { return next_id_.fetch_add(1); }
  // Queues a prepared transfer; `handler` receives its outcome exactly once.
  void submit(std::uint64_t id, std::unique_ptr<CurlTransfer> transfer, Handler handler);
  // Aborts a transfer that has not finished yet; its handler receives a final failure.
  void cancel(std::uint64_t id);

 private:
  struct Pending {
    std::unique_ptr<CurlTransfer> transfer;
    Handler handler;
  };

  TransferLoop(HttpSettings settings, CURLM* multi) : settings_(std::move(settings)), multi_(multi) {}
  void run();
  void take_handed_over_work();
  void finish(CURL* easy, HttpOutcome outcome);
  void finish_all(const HttpOutcome& outcome);

  const HttpSettings settings_;
  CURLM* const multi_;
  std::thread thread_;

  std::atomic<std::uint64_t> next_id_ = 1;
  std::mutex handover_mutex_;
  std::vector<std::pair<std::uint64_t, Pending>> submitted_;
  std::vector<std::uint64_t> cancelled_;
  bool stopping_ = false;

  // Touched by the loop thread only.
  std::map<std::uint64_t, Pending> running_;
};

}  // namespace qx_remote_client_core::api
