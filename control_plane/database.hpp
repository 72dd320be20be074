#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "control_plane/sqlite_connection.hpp"

namespace qx_remote_control_plane {

// The SQLite store: a small pool of connections to one WAL database, so that each request thread
// works on its own connection and no lock is held while a query runs.
class Database {
 public:
  class Lease {
   public:
    Lease(Database& owner, std::unique_ptr<SqliteConnection> connection)
        : owner_(&owner), connection_(std::move(connection)) {}
    Lease(Lease&&) = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    SqliteConnection& operator*() const { return *connection_; }
    SqliteConnection* operator->() const { return connection_.get(); }

   private:
    Database* owner_;
    std::unique_ptr<SqliteConnection> connection_;
  };

  // Opens (creating when needed) and migrates the database file.
  static Result<std::unique_ptr<Database>> open(const std::filesystem::path& file);

  Result<Lease> lease();

 private:
  explicit Database(std::filesystem::path file) : file_(std::move(file)) {}
  void give_back(std::unique_ptr<SqliteConnection> connection);

  std::filesystem::path file_;
  std::mutex write_lock_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<SqliteConnection>> idle_;
};

}  // namespace qx_remote_control_plane
