/*
 * Supplies tests with device identities and an API client. An identity is either made up locally,
 * with a predictable secret, or generated and registered with a running control plane through an
 * ApiClient. Problems are reported as test failures at the point where they occur.
 */
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/awaitable.hpp>

#include "client_core/api/api_client.hpp"
#include "client_core/api/operations.hpp"
#include "client_core/store/device_record.hpp"
#include "tests/support/run_coroutine.hpp"

namespace qx_remote_test {

// A registered identity with a fixed seed.
inline qx_remote_client_core::store::DeviceRecord registered_record(std::string device_id = "device-7") {
  qx_remote_client_core::store::DeviceRecord record;
  // The secret reads 1, 2, 3 and so on, so two records made here differ only in their device_id.
  for (std::size_t index = 0; index < record.secret.size(); ++index)
    record.secret[index] = std::uint8_t(index + 1);
  record.device_id = std::move(device_id);
  return record;
}

// A fresh device key registered with the control plane under this name.
inline qx_remote_client_core::store::DeviceRecord register_new_device(
    const qx_remote_client_core::api::ApiClient& api, const std::string& name) {
  qx_remote_client_core::store::DeviceRecord record;
  record.secret = qx_remote_protocol::DeviceKey::generate().secret();
  auto device_id = run_awaitable(qx_remote_client_core::api::register_device(api, record.key(), name));
  // EXPECT lets the function go on and return its record; after a failed registration that record
  // has no device_id.
  EXPECT_TRUE(device_id) << device_id.error().to_string();
  if (device_id) record.device_id = *device_id;
  return record;
}

inline qx_remote_client_core::api::ApiClient client_for(
    std::vector<std::string> base_urls, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  auto client = qx_remote_client_core::api::ApiClient::create(base_urls, timeout);
  // ADD_FAILURE records the message but does not return; value() on the failed result then throws.
  if (!client) ADD_FAILURE() << client.error().to_string();
  return std::move(client).value();
}

}  // namespace qx_remote_test
