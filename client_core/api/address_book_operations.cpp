/*
 * Turns each address-book action into one signed control-plane request. The read converts the JSON
 * answer into a record, while the two changes report only success or the error. The coroutines
 * hold the client and the device record by reference, so both must outlive the awaited call.
 */
#include "client_core/api/answer.hpp"
#include "client_core/api/operations.hpp"
#include "client_core/api/path_segment.hpp"

namespace qx_remote_client_core::api {

namespace {

// An absent value becomes an explicit JSON null, while an empty string stays a string.
nlohmann::json text_or_null(std::optional<std::string> text) {
  return text ? nlohmann::json(std::move(*text)) : nlohmann::json(nullptr);
}

}  // namespace

Call<AddressBook> address_book(const ApiClient& api, const store::DeviceRecord& record) {
  const auto answer = co_await api.signed_json(record, "GET", "/v1/address-book", nullptr);
  co_return read_answer(answer, read_address_book, "invalid control-plane JSON response");
}

StatusCall create_address_book_group(const ApiClient& api, const store::DeviceRecord& record,
                                     std::string name, std::optional<std::string> parent_group_id) {
  nlohmann::json body{{"name", std::move(name)},
                      {"parent_group_id", text_or_null(std::move(parent_group_id))}};
  co_return ignore_answer(
      co_await api.signed_json(record, "POST", "/v1/address-book/groups", std::move(body)));
}

StatusCall move_address_book_device(const ApiClient& api, const store::DeviceRecord& record,
                                    std::string public_id, std::optional<std::string> alias,
                                    std::optional<std::string> group_id) {
  // Both fields are in every request, so a caller that changes only the alias must pass the
  // current group too, or null is sent for it.
  nlohmann::json body{{"alias", text_or_null(std::move(alias))},
                      {"group_id", text_or_null(std::move(group_id))}};
  std::string path = "/v1/address-book/devices/" + path_segment(public_id);
  co_return ignore_answer(co_await api.signed_json(record, "PUT", std::move(path), std::move(body)));
}

}  // namespace qx_remote_client_core::api
