#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "control_plane/sql_connection.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace qx_remote_control_plane {

// One SQLite connection in WAL mode with its prepared statements cached by SQL text. Used by one
// thread at a time (the pool hands it out).
class SqliteConnection final : public SqlConnection {
 public:
  // `write_lock` is shared by all connections to the file: writers queue on it instead of on
  // SQLite's sleeping busy handler, which costs milliseconds under contention.
  static Result<std::unique_ptr<SqliteConnection>> open(const std::filesystem::path& file,
                                                        std::mutex& write_lock);
  ~SqliteConnection() override;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  // Every write transaction on the file already runs alone (BEGIN IMMEDIATE behind the write lock).
  Status serialize_on(std::string_view) override { return {}; }
  // Statements without parameters, separated by semicolons (schema scripts).
  Status execute_script(const std::string& sql);

 protected:
  Result<std::int64_t> run_statement(std::string_view sql,
                                     std::initializer_list<SqlValue> parameters) override;
  Result<std::vector<SqlRow>> run_query(std::string_view sql,
                                        std::initializer_list<SqlValue> parameters) override;
  // BEGIN IMMEDIATE behind the shared write lock, held until COMMIT or ROLLBACK.
  Status begin() override;
  Status commit() override;
  void rollback() override;

 private:
  SqliteConnection(sqlite3* handle, std::mutex& write_lock) : handle_(handle), write_lock_(&write_lock) {}
  Result<sqlite3_stmt*> prepare(std::string_view sql, std::initializer_list<SqlValue> parameters);
  Error last_error(std::string message) const;

  // Looked up by the caller's string_view without building a key string.
  struct SqlHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view sql) const { return std::hash<std::string_view>{}(sql); }
  };

  sqlite3* handle_;
  std::mutex* write_lock_;
  bool holds_write_lock_ = false;
  std::unordered_map<std::string, sqlite3_stmt*, SqlHash, std::equal_to<>> statements_;
};

}  // namespace qx_remote_control_plane
