/*
 * Gives typed access to result rows and wraps the store-specific run_statement and run_query with
 * timing. query_one goes through query_all, so each public call yields a single report to the
 * observer. Column getters treat a value of another type like NULL, but an index past the last
 * column throws from at().
 */
#include "control_plane/sql_connection.hpp"

#include <chrono>

namespace qx_remote_control_plane {

std::int64_t SqlRow::integer(std::size_t index) const {
  const auto* value = std::get_if<std::int64_t>(&columns_.at(index));
  return value != nullptr ? *value : 0;
}

// The reference points into this row or to a shared empty string, so copy the text if it must
// outlive the row.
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

std::optional<std::int64_t> SqlRow::optional_integer(std::size_t index) const {
  const auto* value = std::get_if<std::int64_t>(&columns_.at(index));
  if (value == nullptr) return std::nullopt;
  return *value;
}

template <typename T>
Result<T> SqlConnection::observed(const std::function<Result<T>()>& statement) {
  // Without an observer the clock is not read at all.
  if (observer_ == nullptr) return statement();
  const auto started = std::chrono::steady_clock::now();
  auto result = statement();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  // Failed statements are reported too, and the result is handed on unchanged.
  observer_->query_ran(elapsed.count(), !result.has_value());
  return result;
}

Result<std::int64_t> SqlConnection::execute(std::string_view sql,
                                            std::initializer_list<SqlValue> parameters) {
  return observed<std::int64_t>([&] { return run_statement(sql, parameters); });
}

Result<std::vector<SqlRow>> SqlConnection::query_all(std::string_view sql,
                                                     std::initializer_list<SqlValue> parameters) {
  return observed<std::vector<SqlRow>>([&] { return run_query(sql, parameters); });
}

Result<std::optional<SqlRow>> SqlConnection::query_one(std::string_view sql,
                                                       std::initializer_list<SqlValue> parameters) {
  // The whole result set is fetched before the first row is taken, so a query that can match many
  // rows should limit itself.
  auto rows = query_all(sql, parameters);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<SqlRow>();
  return std::optional<SqlRow>(std::move(rows->front()));
}

}  // namespace qx_remote_control_plane
