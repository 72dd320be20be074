#pragma once

#include <string>

namespace qx_remote_test {

// A fresh, empty database on the test run's PostgreSQL server (tests/support/postgresql-server,
// started by ctest; its socket directory is in QX_TEST_POSTGRESQL), dropped on destruction.
class PostgresqlDatabase {
 public:
  // True when the run has a PostgreSQL server (the suite was registered for it).
  static bool available();

  PostgresqlDatabase() : PostgresqlDatabase(run_server()) {}
  // On the server whose socket is in `socket_directory`.
  explicit PostgresqlDatabase(std::string socket_directory);
  ~PostgresqlDatabase();
  PostgresqlDatabase(const PostgresqlDatabase&) = delete;
  PostgresqlDatabase& operator=(const PostgresqlDatabase&) = delete;

  // The connection URI of this database; empty when it could not be created (the test failed).
  const std::string& uri() const { return uri_; }

 private:
  static std::string run_server();
  std::string run_on_server(const std::string& sql) const;

  std::string directory_;
  std::string name_;
  std::string uri_;
};

}  // namespace qx_remote_test
