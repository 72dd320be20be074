#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control_plane/sql_connection.hpp"

namespace qx_remote_control_plane {

// The store behind the handlers: a small pool of connections, so that each request thread works on
// its own connection and no lock is held while a query runs. SQLite (one file, one instance) is the
// embedded default; PostgreSQL is the store that several instances share.
class Database {
 public:
  enum class Kind { Sqlite, Postgresql };

  class Lease {
   public:
    Lease(Database& owner, std::unique_ptr<SqlConnection> connection)
        : owner_(&owner), connection_(std::move(connection)) {}
    Lease(Lease&&) = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    SqlConnection& operator*() const { return *connection_; }
    SqlConnection* operator->() const { return connection_.get(); }

   private:
    Database* owner_;
    std::unique_ptr<SqlConnection> connection_;
  };

  // Opens and migrates the store named by `location`: "sqlite:PATH" (the file is created when
  // needed) or a PostgreSQL connection URI ("postgresql://..." or "postgres://...").
  static Result<std::unique_ptr<Database>> open(std::string_view location);

  Kind kind() const { return kind_; }
  // The PostgreSQL URI; empty for SQLite.
  const std::string& postgresql_uri() const { return postgresql_uri_; }

  Result<Lease> lease();
  // Every leased connection reports its statements to `observer` (set before the first lease).
  void set_observer(QueryObserver* observer) { observer_ = observer; }

 private:
  using Connect = std::function<Result<std::unique_ptr<SqlConnection>>()>;
  Database(Kind kind, std::string postgresql_uri) : kind_(kind), postgresql_uri_(std::move(postgresql_uri)) {}
  void give_back(std::unique_ptr<SqlConnection> connection);

  Kind kind_;
  std::string postgresql_uri_;
  Connect connect_;
  QueryObserver* observer_ = nullptr;
  std::mutex write_lock_;  // SQLite only: its writers queue here
  std::mutex mutex_;
  std::vector<std::unique_ptr<SqlConnection>> idle_;
};

// True for a location that names a PostgreSQL server rather than a SQLite file.
bool is_postgresql_location(std::string_view location);
// The file that a "sqlite:PATH" location names; nothing for other locations.
std::optional<std::filesystem::path> sqlite_file(std::string_view location);

}  // namespace qx_remote_control_plane
