#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "control_plane/sql_connection.hpp"

struct pg_conn;
struct pg_result;

namespace qx_remote_control_plane {

// One libpq connection with its prepared statements cached by SQL text. Statements arrive with the
// `?`/`?N` parameters both stores share and are rewritten to `$N` once, when first prepared.
// Transactions run at READ COMMITTED: what must happen once rests on unique keys, conditional
// updates and advisory locks, which hold at that level across every instance.
class PostgresqlConnection final : public SqlConnection {
 public:
  static Result<std::unique_ptr<PostgresqlConnection>> open(const std::string& uri);
  ~PostgresqlConnection() override;
  PostgresqlConnection(const PostgresqlConnection&) = delete;
  PostgresqlConnection& operator=(const PostgresqlConnection&) = delete;

  Status serialize_on(std::string_view key) override;
  bool usable() const override;
  // Statements without parameters, separated by semicolons (schema scripts).
  Status execute_script(const std::string& sql);

 protected:
  Result<std::int64_t> run_statement(std::string_view sql,
                                     std::initializer_list<SqlValue> parameters) override;
  Result<std::vector<SqlRow>> run_query(std::string_view sql,
                                        std::initializer_list<SqlValue> parameters) override;
  Status begin() override;
  Status commit() override;
  void rollback() override;

 private:
  struct ResultDeleter {
    void operator()(pg_result* result) const;
  };
  using ResultPointer = std::unique_ptr<pg_result, ResultDeleter>;

  explicit PostgresqlConnection(pg_conn* handle) : handle_(handle) {}
  Result<ResultPointer> run(std::string_view sql, std::initializer_list<SqlValue> parameters);
  Result<const std::string*> prepare(std::string_view sql);
  Error last_error(std::string message) const;

  struct SqlHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view sql) const { return std::hash<std::string_view>{}(sql); }
  };

  pg_conn* handle_;
  std::unordered_map<std::string, std::string, SqlHash, std::equal_to<>> statements_;  // SQL -> name
};

// Rewrites `?` (numbered in order) and `?N` parameters to PostgreSQL's `$N`, leaving quoted text alone.
std::string postgresql_parameters(std::string_view sql);

}  // namespace qx_remote_control_plane
