/*
 * Runs the SQL both stores share on PostgreSQL through libpq. Statements and queries pass through
 * run, which gets a server-side statement name from prepare, sends the parameters as text and
 * turns a failure into an Error with libpq's message. run_statement then reads the number of
 * changed rows, and run_query converts the rows by column type. Scripts and transaction control
 * skip preparation. The one handle also holds the last error, so calls on a connection must not
 * overlap.
 */
#include "control_plane/postgresql_connection.hpp"

#include <libpq-fe.h>

#include <charconv>

namespace qx_remote_control_plane {

namespace {

// Type identifiers of the integer results we read (pg_type.oid).
constexpr Oid kBooleanType = 16;
constexpr Oid kBigIntType = 20;
constexpr Oid kSmallIntType = 21;
constexpr Oid kIntegerType = 23;
// PostgreSQL returns SUM over bigint as numeric, so whole-number sums can arrive with this type.
constexpr Oid kNumericType = 1700;

// Relies on from_chars leaving `value` untouched when it fails, so empty text gives 0. Parsing
// stops at the first character that is not a digit: a numeric 12.7 gives 12.
std::int64_t parse_integer(const char* text, int length) {
  std::int64_t value = 0;
  std::from_chars(text, text + length, value);
  return value;
}

SqlRow read_row(const PGresult* result, int row) {
  const int count = PQnfields(result);
  std::vector<SqlRow::Column> columns;
  columns.reserve(static_cast<std::size_t>(count));
  for (int column = 0; column < count; ++column) {
    // NULL has to be tested first, because PQgetvalue returns an empty string for it.
    if (PQgetisnull(result, row, column) != 0) {
      columns.emplace_back(nullptr);
      continue;
    }
    const char* text = PQgetvalue(result, row, column);
    const int length = PQgetlength(result, row, column);
    switch (PQftype(result, column)) {
      case kBooleanType:
        columns.emplace_back(std::int64_t{text[0] == 't' ? 1 : 0});
        break;
      case kBigIntType:
      case kSmallIntType:
      case kIntegerType:
      case kNumericType:
        columns.emplace_back(parse_integer(text, length));
        break;
      default:
        // The text is copied, since the memory behind it goes when the result is cleared.
        columns.emplace_back(std::string(text, static_cast<std::size_t>(length)));
    }
  }
  return SqlRow(std::move(columns));
}

}  // namespace

// `a = ? AND b = '?'` becomes `a = $1 AND b = '?'`, and `?2` becomes `$2`, its digit being copied
// on the next turn. A doubled quote inside a literal toggles the flag twice and so changes
// nothing. Numbered parameters do not advance `next`, so a statement should keep to one style.
std::string postgresql_parameters(std::string_view sql) {
  std::string out;
  out.reserve(sql.size() + 8);
  int next = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (c == '\'') quoted = !quoted;
    if (quoted || c != '?') {
      out.push_back(c);
      continue;
    }
    out.push_back('$');
    if (i + 1 < sql.size() && sql[i + 1] >= '0' && sql[i + 1] <= '9') continue;  // ?N keeps its N
    out.append(std::to_string(++next));
  }
  return out;
}

void PostgresqlConnection::ResultDeleter::operator()(pg_result* result) const {
  PQclear(result);
}

Result<std::unique_ptr<PostgresqlConnection>> PostgresqlConnection::open(const std::string& uri) {
  PGconn* handle = PQconnectdb(uri.c_str());
  // Wrapped before the status is checked: libpq hands out a handle for a failed connection too,
  // and the destructor has to release it.
  std::unique_ptr<PostgresqlConnection> connection(new PostgresqlConnection(handle));
  if (handle == nullptr || PQstatus(handle) != CONNECTION_OK) {
    return std::unexpected(connection->last_error("could not connect to the database"));
  }
  // Notices (for example "relation already exists, skipping") are not ours to print.
  PQsetNoticeProcessor(
      handle, [](void*, const char*) {}, nullptr);
  return connection;
}

PostgresqlConnection::~PostgresqlConnection() {
  PQfinish(handle_);
}

bool PostgresqlConnection::usable() const {
  return PQstatus(handle_) == CONNECTION_OK;
}

Error PostgresqlConnection::last_error(std::string message) const {
  // PQconnectdb returns null only when it cannot allocate the handle, hence the fixed text.
  std::string detail = handle_ != nullptr ? PQerrorMessage(handle_) : "out of memory";
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
  return Error(std::move(message), Error(std::move(detail)));
}

// The pointer refers to a value in the map and stays valid as more statements are added, because
// unordered_map does not move its elements on rehashing. A failed preparation is not cached, so
// the next call tries again.
Result<const std::string*> PostgresqlConnection::prepare(std::string_view sql) {
  auto cached = statements_.find(sql);
  if (cached != statements_.end()) return &cached->second;
  // Entries are never removed, so the size gives an unused name each time: q0, q1 and so on.
  std::string name = "q" + std::to_string(statements_.size());
  const std::string text = postgresql_parameters(sql);
  ResultPointer prepared(PQprepare(handle_, name.c_str(), text.c_str(), 0, nullptr));
  if (!prepared || PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
    return std::unexpected(last_error("could not prepare a database statement"));
  }
  return &statements_.emplace(std::string(sql), std::move(name)).first->second;
}

Result<PostgresqlConnection::ResultPointer> PostgresqlConnection::run(
    std::string_view sql, std::initializer_list<SqlValue> parameters) {
  auto name = prepare(sql);
  if (!name) return std::unexpected(name.error());
  // Text parameters: the server reads each one with the type the statement gives it.
  std::vector<std::string> texts;
  std::vector<const char*> values;
  texts.reserve(parameters.size());
  for (const SqlValue& value : parameters) {
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
      texts.push_back(std::to_string(*number));
    } else if (const auto* text = std::get_if<std::string_view>(&value)) {
      texts.emplace_back(*text);
    } else {
      // An empty placeholder for null keeps the indexes of `texts` in step with the parameters.
      texts.emplace_back();
    }
  }
  // The pointers are taken in a second pass, when `texts` no longer grows; a reallocation could
  // move short strings and leave earlier pointers dangling. A null pointer is sent as SQL NULL.
  std::size_t index = 0;
  for (const SqlValue& value : parameters) {
    values.push_back(std::holds_alternative<std::nullptr_t>(value) ? nullptr : texts[index].c_str());
    ++index;
  }
  ResultPointer result(PQexecPrepared(handle_, (*name)->c_str(), static_cast<int>(values.size()),
                                      values.data(), nullptr, nullptr, 0));
  // libpq may return no result at all, for instance when memory runs out; that counts as a
  // failure.
  const auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    return std::unexpected(last_error("database statement failed"));
  }
  return result;
}

Result<std::int64_t> PostgresqlConnection::run_statement(std::string_view sql,
                                                         std::initializer_list<SqlValue> parameters) {
  auto result = run(sql, parameters);
  if (!result) return std::unexpected(result.error());
  // This is an empty string for commands that report no row count, which parses as 0. An insert
  // skipped by ON CONFLICT DO NOTHING also gives 0, which lets callers detect it.
  const char* changed = PQcmdTuples(result->get());
  return parse_integer(changed, static_cast<int>(std::char_traits<char>::length(changed)));
}

Result<std::vector<SqlRow>> PostgresqlConnection::run_query(std::string_view sql,
                                                            std::initializer_list<SqlValue> parameters) {
  auto result = run(sql, parameters);
  if (!result) return std::unexpected(result.error());
  std::vector<SqlRow> rows;
  const int count = PQntuples(result->get());
  rows.reserve(static_cast<std::size_t>(count));
  for (int row = 0; row < count; ++row) rows.push_back(read_row(result->get(), row));
  return rows;
}

// The lock lasts until the surrounding transaction ends, so call this inside one; otherwise it is
// released as soon as the statement finishes. Keys are hashed to 64 bits, and two that collide
// merely wait for each other.
Status PostgresqlConnection::serialize_on(std::string_view key) {
  auto locked = query_all("SELECT pg_advisory_xact_lock(hashtextextended(?, 0))", {key});
  if (!locked) return std::unexpected(locked.error());
  return {};
}

Status PostgresqlConnection::execute_script(const std::string& sql) {
  // PQexec accepts several commands but returns only the last result; a failing command ends the
  // script, so its error is the one seen.
  ResultPointer result(PQexec(handle_, sql.c_str()));
  const auto status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    return std::unexpected(last_error("database script failed"));
  }
  return {};
}

Status PostgresqlConnection::begin() {
  return execute_script("BEGIN");
}

Status PostgresqlConnection::commit() {
  return execute_script("COMMIT");
}

void PostgresqlConnection::rollback() {
  (void)execute_script("ROLLBACK");
}

}  // namespace qx_remote_control_plane
