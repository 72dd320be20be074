#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "protocol/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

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

 private:
  std::vector<Column> columns_;
};

// One SQLite connection in WAL mode with its prepared statements cached by SQL text. Used by one
// thread at a time (the pool hands it out).
class SqliteConnection {
 public:
  // `write_lock` is shared by all connections to the file: writers queue on it instead of on
  // SQLite's sleeping busy handler, which costs milliseconds under contention.
  static Result<std::unique_ptr<SqliteConnection>> open(const std::filesystem::path& file,
                                                        std::mutex& write_lock);
  ~SqliteConnection();
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  // Runs one statement; returns the number of rows it changed.
  Result<std::int64_t> execute(std::string_view sql, std::initializer_list<SqlValue> parameters = {});
  Result<std::optional<SqlRow>> query_one(std::string_view sql,
                                          std::initializer_list<SqlValue> parameters = {});
  Result<std::vector<SqlRow>> query_all(std::string_view sql,
                                        std::initializer_list<SqlValue> parameters = {});
  // Statements without parameters, separated by semicolons (schema scripts).
  Status execute_script(const std::string& sql);

  // Runs `work` inside BEGIN IMMEDIATE ... COMMIT, rolling back when it fails.
  template <typename T>
  Result<T> transaction(const std::function<Result<T>()>& work) {
    std::lock_guard lock(*write_lock_);
    in_transaction_ = true;
    auto result = run_transaction(work);
    in_transaction_ = false;
    return result;
  }

 private:
  SqliteConnection(sqlite3* handle, std::mutex& write_lock) : handle_(handle), write_lock_(&write_lock) {}
  template <typename T>
  Result<T> run_transaction(const std::function<Result<T>()>& work) {
    if (auto begun = execute("BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
    auto result = work();
    if (!result) {
      (void)execute("ROLLBACK");
      return result;
    }
    if (auto committed = execute("COMMIT"); !committed) {
      (void)execute("ROLLBACK");
      return std::unexpected(committed.error());
    }
    return result;
  }
  Result<std::int64_t> step_to_end(std::string_view sql, std::initializer_list<SqlValue> parameters);
  Result<sqlite3_stmt*> prepare(std::string_view sql, std::initializer_list<SqlValue> parameters);
  Error last_error(std::string message) const;

  // Looked up by the caller's string_view without building a key string.
  struct SqlHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view sql) const { return std::hash<std::string_view>{}(sql); }
  };

  sqlite3* handle_;
  std::mutex* write_lock_;
  bool in_transaction_ = false;
  std::unordered_map<std::string, sqlite3_stmt*, SqlHash, std::equal_to<>> statements_;
};

}  // namespace qx_remote_control_plane
