/*
 * Drives all transfers of a client from one background thread. submit and cancel leave entries in
 * two lists and wake the thread; each round of run takes them over, lets curl advance and collects
 * what has completed. The id kept in an easy handle's private pointer leads from curl's messages
 * back to the entry in running_. Success, failure, cancellation and shutdown all leave through
 * finish, which calls the handler.
 */
#include "client_core/api/transfer_loop.hpp"

namespace qx_remote_client_core::api {

using qx_remote_protocol::Error;
using qx_remote_protocol::Result;

namespace {

// Upper bound of one wait for socket activity; curl shortens it to its own next deadline.
constexpr int max_poll_milliseconds = 1000;

HttpOutcome final_failure(const char* message) {
  return std::unexpected(HttpFailure{Error(message), false});
}

}  // namespace

Result<std::shared_ptr<HttpClient::TransferLoop>> HttpClient::TransferLoop::start(HttpSettings settings) {
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return qx_remote_protocol::fail("cannot create the HTTP client");
  std::shared_ptr<TransferLoop> loop(new TransferLoop(std::move(settings), multi));
  try {
    // The thread gets a raw pointer: a shared one would keep the loop alive from within, and the
    // destructor that stops it would never run.
    loop->thread_ = std::thread([raw = loop.get()] { raw->run(); });
  } catch (const std::system_error& error) {
    return qx_remote_protocol::fail("cannot start the HTTP client thread", Error(error.what()));
  }
  return loop;
}

HttpClient::TransferLoop::~TransferLoop() {
  {
    std::lock_guard lock(handover_mutex_);
    stopping_ = true;
  }
  // Cuts short a wait in curl_multi_poll, which could otherwise delay the stop by up to a second.
  curl_multi_wakeup(multi_);
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  curl_multi_cleanup(multi_);
}

void HttpClient::TransferLoop::submit(std::uint64_t id, std::unique_ptr<CurlTransfer> transfer,
                                      Handler handler) {
  {
    std::lock_guard lock(handover_mutex_);
    submitted_.emplace_back(id, Pending{std::move(transfer), std::move(handler)});
  }
  curl_multi_wakeup(multi_);
}

void HttpClient::TransferLoop::cancel(std::uint64_t id) {
  {
    std::lock_guard lock(handover_mutex_);
    cancelled_.push_back(id);
  }
  curl_multi_wakeup(multi_);
}

void HttpClient::TransferLoop::take_handed_over_work() {
  // Swapped out under the lock and worked through without it, so a handler called from here may
  // itself submit or cancel without a deadlock.
  std::vector<std::pair<std::uint64_t, Pending>> submitted;
  std::vector<std::uint64_t> cancelled;
  {
    std::lock_guard lock(handover_mutex_);
    submitted.swap(submitted_);
    cancelled.swap(cancelled_);
  }
  for (auto& [id, pending] : submitted) {
    CURL* easy = pending.transfer->handle();
    curl_easy_setopt(easy, CURLOPT_PRIVATE, reinterpret_cast<void*>(static_cast<std::uintptr_t>(id)));
    // Entered before the handle is added, because finish looks the handler up in running_; a
    // refused add is then reported like any other failure.
    running_.emplace(id, std::move(pending));
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK)
      finish(easy, final_failure("cannot start the HTTP request"));
  }
  // Cancellations follow submissions, so a transfer submitted and cancelled between two rounds is
  // found here. The id of one that has already finished is no longer in the map and is ignored.
  for (std::uint64_t id : cancelled) {
    auto entry = running_.find(id);
    if (entry != running_.end()) {
      finish(entry->second.transfer->handle(), final_failure("control-plane request was cancelled"));
    }
  }
}

void HttpClient::TransferLoop::run() {
  while (true) {
    {
      std::lock_guard lock(handover_mutex_);
      if (stopping_) break;
    }
    take_handed_over_work();
    int still_running = 0;
    curl_multi_perform(multi_, &still_running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      // Copied out first, since the message is no longer valid once finish removes the handle.
      const CURLcode result = message->data.result;
      void* id = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &id);
      auto entry = running_.find(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(id)));
      if (entry != running_.end()) finish(easy, entry->second.transfer->outcome(result));
    }
    // A wakeup sent just before this call is not lost: curl remembers it and returns at once.
    curl_multi_poll(multi_, nullptr, 0, max_poll_milliseconds, nullptr);
  }
  // Work handed over since the last round is taken in too, so that finish_all reaches its handlers
  // and nobody waits forever.
  take_handed_over_work();
  finish_all(final_failure("the HTTP client was shut down"));
}

void HttpClient::TransferLoop::finish(CURL* easy, HttpOutcome outcome) {
  void* id = nullptr;
  curl_easy_getinfo(easy, CURLINFO_PRIVATE, &id);
  auto entry = running_.find(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(id)));
  if (entry == running_.end()) return;
  // The handle leaves curl and the entry leaves the map before the handler runs. A second finish
  // for the same id finds nothing, and the transfer is destroyed only after curl has let go of it.
  curl_multi_remove_handle(multi_, easy);
  Pending pending = std::move(entry->second);
  running_.erase(entry);
  pending.handler(std::move(outcome));
}

void HttpClient::TransferLoop::finish_all(const HttpOutcome& outcome) {
  while (!running_.empty()) finish(running_.begin()->second.transfer->handle(), outcome);
}

}  // namespace qx_remote_client_core::api
