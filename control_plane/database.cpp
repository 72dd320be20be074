#include "control_plane/database.hpp"

#include "control_plane/schema.hpp"

namespace qx_remote_control_plane {

namespace {
// Idle connections kept for reuse; more are opened under load and closed when given back.
constexpr std::size_t kIdleConnections = 16;
}  // namespace

Database::Lease::~Lease() {
  if (connection_) owner_->give_back(std::move(connection_));
}

Result<std::unique_ptr<Database>> Database::open(const std::filesystem::path& file) {
  std::unique_ptr<Database> database(new Database(file));
  auto lease = database->lease();
  if (!lease) return std::unexpected(lease.error());
  if (auto migrated = migrate_schema(**lease); !migrated) return std::unexpected(migrated.error());
  return database;
}

Result<Database::Lease> Database::lease() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto connection = std::move(idle_.back());
      idle_.pop_back();
      return Lease(*this, std::move(connection));
    }
  }
  auto connection = SqliteConnection::open(file_, write_lock_);
  if (!connection) return std::unexpected(connection.error());
  return Lease(*this, std::move(*connection));
}

void Database::give_back(std::unique_ptr<SqliteConnection> connection) {
  std::lock_guard lock(mutex_);
  if (idle_.size() < kIdleConnections) idle_.push_back(std::move(connection));
}

}  // namespace qx_remote_control_plane
