/*
 * Runs the SQL of SqlConnection on one SQLite handle. Both run functions get a compiled statement
 * from prepare, which caches it by SQL text and binds the parameters, then step it to the end and
 * reset it for the next use. Transactions take the shared mutex before BEGIN IMMEDIATE and give it
 * back after COMMIT or ROLLBACK, with holds_write_lock_ recording who must unlock. BEGIN, COMMIT
 * and ROLLBACK go through execute, so an observer sees them as well.
 */
#include "control_plane/sqlite_connection.hpp"

#include <sqlite3.h>

namespace qx_remote_control_plane {

namespace {

// Resets a cached statement when a query is done with it, so it can be reused and holds no lock.
struct StatementReset {
  sqlite3_stmt* statement;
  // Runs after the return value is built, so last_error and sqlite3_changes64 in a return
  // statement are read before the reset.
  ~StatementReset() {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
  }
};

// Copies the current row, because SQLite's text pointers become invalid at the next step or reset.
// Types other than NULL and integer are read as text, so a REAL arrives as a string.
SqlRow read_row(sqlite3_stmt* statement) {
  const int count = sqlite3_column_count(statement);
  std::vector<SqlRow::Column> columns;
  columns.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    switch (sqlite3_column_type(statement, i)) {
      case SQLITE_NULL:
        columns.emplace_back(nullptr);
        break;
      case SQLITE_INTEGER:
        columns.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(statement, i)));
        break;
      default: {
        // Fetch the text before asking for its byte count: the first call may convert the value,
        // and the count must describe the converted form.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
        columns.emplace_back(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, i))));
      }
    }
  }
  return SqlRow(std::move(columns));
}

}  // namespace

Result<std::unique_ptr<SqliteConnection>> SqliteConnection::open(const std::filesystem::path& file,
                                                                 std::mutex& write_lock) {
  sqlite3* handle = nullptr;
  const int opened = sqlite3_open_v2(
      file.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // The handle is wrapped before the result is checked, because SQLite can return one even when
  // opening fails, and the destructor then closes it.
  std::unique_ptr<SqliteConnection> connection(new SqliteConnection(handle, write_lock));
  if (opened != SQLITE_OK) return std::unexpected(connection->last_error("could not open the database"));
  sqlite3_busy_timeout(handle, 5000);
  // Foreign key enforcement is a per-connection setting in SQLite, so it has to be switched on at
  // each open.
  if (auto configured = connection->execute_script(
          "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;");
      !configured) {
    return std::unexpected(configured.error());
  }
  return connection;
}

SqliteConnection::~SqliteConnection() {
  // Statements go first: sqlite3_close refuses to close a handle that still has unfinalized ones.
  for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
  sqlite3_close(handle_);
}

// Reads the handle's most recent error, so call it before another SQLite call replaces that. The
// handle is null when SQLite could not allocate it.
Error SqliteConnection::last_error(std::string message) const {
  return Error(std::move(message), Error(handle_ != nullptr ? sqlite3_errmsg(handle_) : "out of memory"));
}

Result<sqlite3_stmt*> SqliteConnection::prepare(std::string_view sql,
                                                std::initializer_list<SqlValue> parameters) {
  auto cached = statements_.find(sql);
  if (cached == statements_.end()) {
    sqlite3_stmt* statement = nullptr;
    // No tail pointer is requested, so just the first statement of the text is compiled; scripts
    // belong in execute_script. A text that fails to compile is not cached.
    if (sqlite3_prepare_v3(handle_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                           &statement, nullptr) != SQLITE_OK) {
      return std::unexpected(last_error("could not prepare a database statement"));
    }
    cached = statements_.emplace(std::string(sql), statement).first;
  }
  sqlite3_stmt* statement = cached->second;
  // SQLite numbers parameters from 1, so the first value in the list fills ?1.
  int index = 1;
  for (const SqlValue& value : parameters) {
    int bound = SQLITE_OK;
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
      bound = sqlite3_bind_int64(statement, index, *number);
    } else if (const auto* text = std::get_if<std::string_view>(&value)) {
      bound =
          sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
    } else {
      bound = sqlite3_bind_null(statement, index);
    }
    if (bound != SQLITE_OK) {
      // The statement stays in the cache, so values bound before the failure are cleared for its
      // next user.
      sqlite3_clear_bindings(statement);
      return std::unexpected(last_error("could not bind a database parameter"));
    }
    ++index;
  }
  return statement;
}

Result<std::int64_t> SqliteConnection::run_statement(std::string_view sql,
                                                     std::initializer_list<SqlValue> parameters) {
  auto statement = prepare(sql, parameters);
  if (!statement) return std::unexpected(statement.error());
  StatementReset reset{*statement};
  int stepped = SQLITE_ROW;
  // Rows a statement may produce are skipped; the loop goes on until SQLite reports completion or
  // an error.
  while ((stepped = sqlite3_step(*statement)) == SQLITE_ROW) {
  }
  if (stepped != SQLITE_DONE) return std::unexpected(last_error("database statement failed"));
  // Meaningful after INSERT, UPDATE or DELETE; statements such as BEGIN do not set this counter.
  return sqlite3_changes64(handle_);
}

Result<std::vector<SqlRow>> SqliteConnection::run_query(std::string_view sql,
                                                        std::initializer_list<SqlValue> parameters) {
  auto statement = prepare(sql, parameters);
  if (!statement) return std::unexpected(statement.error());
  StatementReset reset{*statement};
  std::vector<SqlRow> rows;
  int stepped = SQLITE_ROW;
  while ((stepped = sqlite3_step(*statement)) == SQLITE_ROW) rows.push_back(read_row(*statement));
  if (stepped != SQLITE_DONE) return std::unexpected(last_error("database query failed"));
  return rows;
}

// Must not be nested on a connection, since std::mutex is not recursive.
Status SqliteConnection::begin() {
  write_lock_->lock();
  holds_write_lock_ = true;
  if (auto begun = execute("BEGIN IMMEDIATE"); !begun) {
    // transaction() does not call rollback when begin fails, so the mutex has to be released here.
    holds_write_lock_ = false;
    write_lock_->unlock();
    return std::unexpected(begun.error());
  }
  return {};
}

Status SqliteConnection::commit() {
  // A failed COMMIT keeps the mutex, because transaction() then calls rollback, which releases it.
  if (auto committed = execute("COMMIT"); !committed) return std::unexpected(committed.error());
  holds_write_lock_ = false;
  write_lock_->unlock();
  return {};
}

void SqliteConnection::rollback() {
  (void)execute("ROLLBACK");
  if (holds_write_lock_) {
    holds_write_lock_ = false;
    write_lock_->unlock();
  }
}

Status SqliteConnection::execute_script(const std::string& sql) {
  char* message = nullptr;
  // sqlite3_exec stops at the first failing statement; earlier ones stay in effect unless the
  // script opened a transaction. This path bypasses execute, so the observer is not told.
  if (sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    Error error("database script failed", Error(message != nullptr ? message : "unknown"));
    sqlite3_free(message);
    return std::unexpected(std::move(error));
  }
  return {};
}

}  // namespace qx_remote_control_plane
