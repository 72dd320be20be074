/*
 * Opens the dashboard in two steps: the production entry builds the control-plane client, then
 * hands it to the general entry, which settles the identity path and runs the window on the
 * calling thread.
 */
#include "app/dashboard_entry.hpp"

#include "client_core/store/device_store.hpp"
#include "controller/desktop/dashboard.hpp"

namespace qx_remote {

using qx_remote_client_core::session_status::VisibleSessionStatus;
using qx_remote_protocol::Status;

Status run_dashboard_production_with_status(std::optional<std::filesystem::path> identity,
                                            std::shared_ptr<VisibleSessionStatus> status) {
  auto api = qx_remote_client_core::api::ApiClient::production();
  // Checked before the identity is looked up, so a client error is the one reported when both
  // would fail.
  if (!api) return std::unexpected(api.error());
  return run_dashboard_with_api(std::move(*api), std::move(identity), std::move(status));
}

Status run_dashboard_with_api(qx_remote_client_core::api::ApiClient api,
                              std::optional<std::filesystem::path> identity,
                              std::shared_ptr<VisibleSessionStatus> status) {
  if (!identity) {
    auto store = qx_remote_client_core::store::DeviceStore::discover();
    if (!store) return std::unexpected(store.error());
    // From here on identity holds a value, which the dereference below relies on.
    identity = store->path();
  }
  return qx_remote_controller::desktop::run(std::move(api), *identity, std::move(status));
}

}  // namespace qx_remote
