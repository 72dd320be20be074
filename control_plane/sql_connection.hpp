#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/error.hpp"

namespace qx_remote_control_plane {

using qx_remote_protocol::Error;
using qx_remote_protocol::Result;
using qx_remote_protocol::Status;

// A value bound to a statement parameter; request data only ever reaches SQL this way.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, std::string_view>;

// One result row, copied out of the statement.
class SqlRow {
 public:
  using Column = std::variant<std::nullptr_t, std::int64_t, std::string>;
  explicit SqlRow(std::vector<Column> columns) : columns_(std::move(columns)) {}

  std::int64_t integer(std::size_t index) const;
  const std::string& text(std::size_t index) const;
  std::optional<std::string> optional_text(std::size_t index) const;
  std::optional<std::int64_t> optional_integer(std::size_t index) const;

 private:
  std::vector<Column> columns_;
};

// Told of every statement a connection runs: how long it took and whether it failed.
class QueryObserver {
 public:
  virtual ~QueryObserver() = default;
  virtual void query_ran(double seconds, bool failed) = 0;
};

// One connection to the store, used by one thread at a time (the pool hands it out). Statements are
// written once in the SQL both stores understand, with `?` or `?N` parameters, so the handlers never
// know which store they talk to.
class SqlConnection {
 public:
  virtual ~SqlConnection() = default;

  // Runs one statement; returns the number of rows it changed.
  Result<std::int64_t> execute(std::string_view sql, std::initializer_list<SqlValue> parameters = {});
  Result<std::vector<SqlRow>> query_all(std::string_view sql,
                                        std::initializer_list<SqlValue> parameters = {});
  Result<std::optional<SqlRow>> query_one(std::string_view sql,
                                          std::initializer_list<SqlValue> parameters = {});

  // From now on every statement is reported to `observer` (nothing: to nobody).
  void observe(QueryObserver* observer) { observer_ = observer; }

  // False once the connection is broken (its server went away); the pool then drops it.
  virtual bool usable() const { return true; }

  // Inside a transaction: makes every other transaction that names the same key wait until this one
  // ends, whichever instance runs it (a check-then-write on data that has no row to lock yet).
  virtual Status serialize_on(std::string_view key) = 0;

  // Runs `work` in one transaction that only writers of the same rows wait for, rolling back when
  // it fails.
  template <typename T>
  Result<T> transaction(const std::function<Result<T>()>& work) {
    if (auto begun = begin(); !begun) return std::unexpected(begun.error());
    auto result = work();
    if (!result) {
      rollback();
      return result;
    }
    if (auto committed = commit(); !committed) {
      rollback();
      return std::unexpected(committed.error());
    }
    return result;
  }

 protected:
  virtual Result<std::int64_t> run_statement(std::string_view sql,
                                             std::initializer_list<SqlValue> parameters) = 0;
  virtual Result<std::vector<SqlRow>> run_query(std::string_view sql,
                                                std::initializer_list<SqlValue> parameters) = 0;
  virtual Status begin() = 0;
  virtual Status commit() = 0;
  virtual void rollback() = 0;

 private:
  template <typename T>
  Result<T> observed(const std::function<Result<T>()>& statement);

  QueryObserver* observer_ = nullptr;
};

}  // namespace qx_remote_control_plane
