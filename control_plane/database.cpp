/*
 * Opens a store from its location string and lends out connections to it. open() picks the
 * backend, installs a connect_ function for it, migrates the schema over a first connection and
 * leaves that one in the idle pool. lease() takes an idle connection or calls connect_, and the
 * Lease destructor hands it back through give_back(). mutex_ guards idle_, while write_lock_ is
 * passed to the SQLite connections.
 */
#include "control_plane/database.hpp"

#include "control_plane/postgresql_connection.hpp"
#include "control_plane/postgresql_schema.hpp"
#include "control_plane/sqlite_connection.hpp"
#include "control_plane/sqlite_schema.hpp"

namespace qx_remote_control_plane {

namespace {
// Idle connections kept for reuse; more are opened under load and closed when given back.
constexpr std::size_t kIdleConnections = 16;
constexpr std::string_view kSqlitePrefix = "sqlite:";
}  // namespace

bool is_postgresql_location(std::string_view location) {
  return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

std::optional<std::filesystem::path> sqlite_file(std::string_view location) {
  // The prefix alone names no file: "sqlite:" gives nothing, "sqlite:a.db" gives a.db.
  if (!location.starts_with(kSqlitePrefix) || location.size() == kSqlitePrefix.size()) return std::nullopt;
  return std::filesystem::path(location.substr(kSqlitePrefix.size()));
}

Database::Lease::~Lease() {
  // A lease that was moved from holds null here, so a connection is given back once, by its last
  // holder. The database must outlive its leases.
  if (connection_) owner_->give_back(std::move(connection_));
}

Result<std::unique_ptr<Database>> Database::open(std::string_view location) {
  if (is_postgresql_location(location)) {
    const std::string uri(location);
    std::unique_ptr<Database> database(new Database(Kind::Postgresql, uri));
    database->connect_ = [uri]() -> Result<std::unique_ptr<SqlConnection>> {
      auto connection = PostgresqlConnection::open(uri);
      if (!connection) return std::unexpected(connection.error());
      return std::unique_ptr<SqlConnection>(std::move(*connection));
    };
    // Migration runs before the database is returned, so no lease can work on a schema that has
    // not been migrated.
    auto first = PostgresqlConnection::open(uri);
    if (!first) return std::unexpected(first.error());
    if (auto migrated = migrate_postgresql_schema(**first); !migrated)
      return std::unexpected(migrated.error());
    database->give_back(std::move(*first));
    return database;
  }
  const auto path = sqlite_file(location);
  if (!path) return qx_remote_protocol::fail("database must be sqlite:PATH or a postgresql:// URI");
  const std::string file = path->string();
  std::unique_ptr<Database> database(new Database(Kind::Sqlite, {}));
  // The lock's address stays valid because the database lives on the heap and owns this function.
  database->connect_ = [file, lock = &database->write_lock_]() -> Result<std::unique_ptr<SqlConnection>> {
    auto connection = SqliteConnection::open(file, *lock);
    if (!connection) return std::unexpected(connection.error());
    return std::unique_ptr<SqlConnection>(std::move(*connection));
  };
  auto first = SqliteConnection::open(file, database->write_lock_);
  if (!first) return std::unexpected(first.error());
  if (auto migrated = migrate_sqlite_schema(**first); !migrated) return std::unexpected(migrated.error());
  database->give_back(std::move(*first));
  return database;
}

Result<Database::Lease> Database::lease() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto connection = std::move(idle_.back());
      idle_.pop_back();
      connection->observe(observer_);
      return Lease(*this, std::move(connection));
    }
  }
  // Connecting happens outside mutex_, so a slow connect does not hold up other threads that take
  // or return connections.
  auto connection = connect_();
  if (!connection) return std::unexpected(connection.error());
  (*connection)->observe(observer_);
  return Lease(*this, std::move(*connection));
}

void Database::give_back(std::unique_ptr<SqlConnection> connection) {
  // A connection the server dropped is not worth keeping: the next lease opens a fresh one.
  if (!connection->usable()) return;
  std::lock_guard lock(mutex_);
  if (idle_.size() < kIdleConnections) idle_.push_back(std::move(connection));
}

}  // namespace qx_remote_control_plane
