/*
 * Gives a test its own PostgreSQL database and drops it afterwards. Creating and dropping each run
 * over a short connection to the server's "postgres" database, not to the one concerned. The URI
 * is set only once creation succeeded, so it tells both the test and the destructor whether the
 * database exists.
 */
#include "tests/support/postgresql_database.hpp"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace qx_remote_test {

namespace {

// The authority part is empty, and libpq takes a host that starts with a slash as the directory of
// a Unix socket.
std::string uri_of(const std::string& directory, const std::string& database) {
  return "postgresql:///" + database + "?host=" + directory + "&user=postgres";
}

}  // namespace

std::string PostgresqlDatabase::run_server() {
  const char* directory = std::getenv("QX_TEST_POSTGRESQL");
  return directory != nullptr ? directory : "";
}

// Runs one statement on the server's maintenance database; the error text when it fails.
std::string PostgresqlDatabase::run_on_server(const std::string& sql) const {
  PGconn* connection = PQconnectdb(uri_of(directory_, "postgres").c_str());
  std::string failure;
  if (PQstatus(connection) != CONNECTION_OK) {
    failure = PQerrorMessage(connection);
  } else {
    PGresult* result = PQexec(connection, sql.c_str());
    // This status is for commands that return no rows; a SELECT would count as failed here.
    if (PQresultStatus(result) != PGRES_COMMAND_OK) failure = PQerrorMessage(connection);
    PQclear(result);
  }
  // libpq wants this call even for a connection that failed, to free its memory.
  PQfinish(connection);
  return failure;
}

bool PostgresqlDatabase::available() {
  return !run_server().empty();
}

PostgresqlDatabase::PostgresqlDatabase(std::string socket_directory)
    : directory_(std::move(socket_directory)) {
  static std::atomic<int> counter{0};
  // Tests of one run share the server, several at once: the name keeps them apart.
  name_ = "qx_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
  if (directory_.empty()) {
    // Records a failure without throwing, so the constructor returns normally and the URI stays
    // empty.
    ADD_FAILURE() << "QX_TEST_POSTGRESQL names no PostgreSQL server";
    return;
  }
  if (const std::string failure = run_on_server("CREATE DATABASE " + name_); !failure.empty()) {
    ADD_FAILURE() << "could not create the test database: " << failure;
    return;
  }
  uri_ = uri_of(directory_, name_);
}

PostgresqlDatabase::~PostgresqlDatabase() {
  // FORCE ends sessions that are still connected, which would otherwise make the drop fail.
  if (!uri_.empty()) (void)run_on_server("DROP DATABASE " + name_ + " WITH (FORCE)");
}

}  // namespace qx_remote_test
