#include "client_core/api/http_client.hpp"

#include <atomic>
#include <memory>

#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "client_core/api/curl_transfer.hpp"
#include "client_core/api/transfer_loop.hpp"

namespace qx_remote_client_core::api {

namespace asio = boost::asio;
using qx_remote_protocol::Result;

Result<HttpClient> HttpClient::create(HttpSettings settings) {
  static const CURLcode global_setup = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global_setup != CURLE_OK) {
    return qx_remote_protocol::fail("cannot initialise libcurl",
                                    qx_remote_protocol::Error(curl_easy_strerror(global_setup)));
  }
  auto loop = TransferLoop::start(std::move(settings));
  if (!loop) return std::unexpected(std::move(loop.error()));
  return HttpClient(std::move(*loop));
}

asio::awaitable<HttpOutcome> HttpClient::send(HttpRequest request) const {
  auto transfer = CurlTransfer::prepare(loop_->settings(), std::move(request));
  if (!transfer) co_return std::unexpected(HttpFailure{std::move(transfer.error()), false});

  // Set once the loop thread has left asio::post. Whoever runs the awaiting coroutine may destroy
  // its io_context as soon as this call returns, and Asio wakes the context's thread before post
  // returns, so returning earlier would let the loop thread touch a destroyed context.
  auto posted = std::make_shared<std::atomic<bool>>(false);
  auto initiation = [loop = loop_, posted](auto handler, std::unique_ptr<CurlTransfer> prepared) {
    const std::uint64_t id = loop->new_id();
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      slot.assign([loop, id](asio::cancellation_type type) {
        if (type != asio::cancellation_type::none) loop->cancel(id);
      });
    }
    // The outcome is posted to the awaiting coroutine's executor: no handler runs on the loop thread.
    loop->submit(id, std::move(prepared),
                 [handler = std::move(handler), posted](HttpOutcome outcome) mutable {
                   {
                     auto executor = asio::get_associated_executor(handler);
                     asio::post(executor, asio::append(std::move(handler), std::move(outcome)));
                   }
                   posted->store(true, std::memory_order_release);
                   posted->notify_one();
                 });
  };
  auto outcome = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(HttpOutcome)>(
      std::move(initiation), asio::use_awaitable, std::move(*transfer));
  posted->wait(false, std::memory_order_acquire);
  co_return outcome;
}

}  // namespace qx_remote_client_core::api
