#include "control_plane/sql_connection.hpp"

namespace qx_remote_control_plane {

std::int64_t SqlRow::integer(std::size_t index) const {
  const auto* value = std::get_if<std::int64_t>(&columns_.at(index));
  return value != nullptr ? *value : 0;
}

const std::string& SqlRow::text(std::size_t index) const {
  static const std::string empty;
  const auto* value = std::get_if<std::string>(&columns_.at(index));
  return value != nullptr ? *value : empty;
}

std::optional<std::string> SqlRow::optional_text(std::size_t index) const {
  const auto* value = std::get_if<std::string>(&columns_.at(index));
  if (value == nullptr) return std::nullopt;
  return *value;
}

Result<std::optional<SqlRow>> SqlConnection::query_one(std::string_view sql,
                                                       std::initializer_list<SqlValue> parameters) {
  auto rows = query_all(sql, parameters);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<SqlRow>();
  return std::optional<SqlRow>(std::move(rows->front()));
}

}  // namespace qx_remote_control_plane
