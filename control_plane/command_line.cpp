/*
 * Turns the arguments into server options, an operator's command, or a text and status to exit
 * with. A first argument of "admin" selects a separate parser with its own subcommands; anything
 * else is read as server flags. In both, CLI11 writes into local variables by reference while
 * parsing, and the code after the parse fills in defaults, converts units and checks what concerns
 * several flags together. Usage errors end with the same status, whichever step finds them.
 */
#include "control_plane/command_line.hpp"

#include <openssl/crypto.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "control_plane/rfc3339.hpp"
#include "protocol/hashing.hpp"

namespace qx_remote_control_plane {

// XDG_STATE_HOME counts only as an absolute path; an empty or relative value is passed over in
// favour of HOME. Without HOME, the path starts at the working directory.
std::filesystem::path default_data_dir() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && *state == '/') {
    return std::filesystem::path(state) / "qx_remote_control_plane";
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : ".") / ".local/state/qx_remote_control_plane";
}

namespace {

std::variant<std::string, CommandLineExit> read_secret(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return CommandLineExit{usage_error_status, "could not read the TURN secret file " + file.string() + "\n"};
  std::string secret((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Editors and shell commands tend to leave a line end that is not part of the secret. Only the
  // end is trimmed: spaces at the start or inside stay. Each dropped character is overwritten
  // first, since pop_back only shortens the string.
  while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r' || secret.back() == ' ')) {
    OPENSSL_cleanse(&secret.back(), 1);
    secret.pop_back();
  }
  // Tested after trimming, so a file holding just line ends or spaces counts as empty.
  if (secret.empty()) return CommandLineExit{usage_error_status, "the TURN secret file is empty\n"};
  return secret;
}

// CLI11 reports --help and --version through the same exception as errors, with exit code 0, so
// that code is kept. Their text goes to one stream and error text to the other; the caller gets
// both joined.
CommandLineExit parser_exit(const CLI::App& app, const CLI::ParseError& error) {
  std::ostringstream out;
  std::ostringstream err;
  // The parser has its own code per kind of error; scripts see the one usage status.
  const int status = app.exit(error, out, err);
  return CommandLineExit{status == 0 ? 0 : usage_error_status, out.str() + err.str()};
}

// A point in time given as RFC 3339 UTC text, a date, or an age before `now` ("30m", "12h", "7d").
std::optional<std::int64_t> parse_since(const std::string& text, std::int64_t now) {
  if (auto moment = parse_rfc3339(text)) return moment;
  // At least one digit and a unit, at most seven digits. The upper limit keeps stoll in range and
  // the products below far inside 64 bits: 9999999 days are 863,999,913,600 seconds.
  if (text.size() < 2 || text.size() > 8) return std::nullopt;
  const std::string digits = text.substr(0, text.size() - 1);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // With now at 1000000, "12h" gives 1000000 - 43200 = 956800.
  const std::int64_t count = std::stoll(digits);
  switch (text.back()) {
    case 'm':
      return now - count * 60;
    case 'h':
      return now - count * 3600;
    case 'd':
      return now - count * 86400;
    default:
      return std::nullopt;
  }
}

std::variant<ServerOptions, AdminOptions, CommandLineExit> parse_admin_command_line(int argc, char** argv) {
  CLI::App app{
      "qx_remote control plane, operator's commands: run against the store of the running instances "
      "(safe while they serve).\nExit status: 0 done, 1 the store failed, 2 usage error, 3 no such device.",
      "qx_remote_control_plane admin"};
  AdminOptions options;
  std::string data_dir;
  // default_str affects just the help text: `data_dir` stays empty unless the flag is given, and
  // the real default is worked out after parsing.
  auto* data_dir_option = app.add_option("--data-dir", data_dir, "directory of the SQLite database")
                              ->default_str(default_data_dir().string());
  app.add_option("--database", options.database,
                 "store: sqlite:PATH, or the postgresql:// URI of the instances")
      ->excludes(data_dir_option);
  app.add_flag("--json", options.json, "write one JSON document instead of aligned text");
  app.require_subcommand(1);
  auto* devices = app.add_subcommand("devices", "list the devices: version, last seen, online, paired with");
  auto* revoke = app.add_subcommand(
      "revoke",
      "revoke a device: its signatures are refused everywhere, its sockets and sessions end, it "
      "leaves every address book and its pairing code is deleted");
  // Takes whatever text is given; run_admin checks its form.
  revoke->add_option("DEVICE_ID", options.device_id, "the device's id")->required();
  auto* sessions =
      app.add_subcommand("sessions", "list sessions: who asked whom, what was granted, how long, the route");
  std::string since;
  sessions->add_option("--since", since,
                       "only sessions requested from then on: 2026-12-15, 2026-12-15T08:00:00Z, or an "
                       "age such as 30m, 12h, 7d");
  auto* prune = app.add_subcommand("prune", "delete ended sessions and expired pairing codes");
  // Required, so that nothing is deleted on an unstated age. The value 0 is allowed and selects
  // every session that is over.
  prune->add_option("--older-than", options.older_than_days, "age in days of the sessions to delete")
      ->required()
      ->check(CLI::Range(0, 36500));
  // Lets the options of the parent follow the subcommand, so "admin devices --json" works as well
  // as "admin --json devices".
  for (auto* command : {devices, revoke, sessions, prune}) command->fallthrough();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return parser_exit(app, error);
  }
  // An explicit --database wins; otherwise the SQLite file in the data directory is named in full,
  // since AdminOptions has no directory field.
  if (options.database.empty()) {
    const std::filesystem::path dir = data_dir.empty() ? default_data_dir() : std::filesystem::path(data_dir);
    options.database = "sqlite:" + (dir / std::string(kSqliteFileName)).string();
  }
  // The action starts as Devices, so that subcommand needs no line here.
  if (revoke->parsed()) options.action = AdminOptions::Action::Revoke;
  if (prune->parsed()) options.action = AdminOptions::Action::Prune;
  if (sessions->parsed()) {
    options.action = AdminOptions::Action::Sessions;
    // An empty text leaves `since` unset, which run_admin treats as no lower bound.
    if (!since.empty()) {
      options.since = parse_since(since, static_cast<std::int64_t>(qx_remote_protocol::unix_timestamp()));
      if (!options.since) return CommandLineExit{usage_error_status, "--since: not a time: " + since + "\n"};
    }
  }
  return options;
}

}  // namespace

std::variant<ServerOptions, AdminOptions, CommandLineExit> parse_command_line(int argc, char** argv) {
  // Only the first argument is looked at, so "admin" after a server flag is not taken as the
  // operator's command. Moving argv by one makes "admin" the program name that the second parser
  // skips.
  if (argc > 1 && std::string_view(argv[1]) == "admin") return parse_admin_command_line(argc - 1, argv + 1);
  CLI::App app{"qx_remote control plane: device registry, pairing, session broker and relay"};
  app.set_version_flag("--version", "qx_remote_control_plane 0.5.10");
  ServerOptions options;
  std::vector<std::string> listen;
  std::string data_dir;
  std::string tls_certificate;
  std::string tls_key;
  std::string turn_secret_file;
  app.add_option("--listen", listen,
                 "ADDR:PORT to serve on (repeatable; default 127.0.0.1:8787 and [::1]:8787)");
  auto* data_dir_option = app.add_option("--data-dir", data_dir, "directory of the SQLite database")
                              ->default_str(default_data_dir().string());
  app.add_option("--database", options.database,
                 "store: sqlite:PATH, or a postgresql:// URI shared by several instances")
      ->excludes(data_dir_option);
  std::string metrics_listen;
  app.add_option("--metrics-listen", metrics_listen,
                 "ADDR:PORT serving /metrics (Prometheus text format, plain HTTP) apart from the API");
  // The transformer replaces the word with its enumerator before it is stored.
  app.add_option("--log-format", options.log_format, "text: lines for people; json: one JSON object per line")
      ->transform(CLI::CheckedTransformer(
          std::map<std::string, LogFormat>{{"text", LogFormat::Text}, {"json", LogFormat::Json}}))
      ->default_str("text");
  app.add_option("--tls-cert", tls_certificate, "PEM certificate chain: serve HTTPS");
  app.add_option("--tls-key", tls_key, "PEM private key of the certificate");
  app.add_option("--turn-url", options.turn.urls, "TURN server URL handed to clients (repeatable)");
  app.add_option("--turn-secret-file", turn_secret_file,
                 "file holding the secret shared with the TURN server");
  app.add_option("--turn-realm", options.turn.realm, "TURN realm")->default_val("qx_remote");
  app.add_option("--turn-ttl", options.turn.ttl_seconds, "lifetime of TURN credentials in seconds")
      ->default_val(3600)
      ->check(CLI::Range(60, 7 * 24 * 3600));
  // Whole seconds are parsed as plain integers and become chrono durations once parsing has
  // succeeded.
  int drain_seconds = 30;
  app.add_option("--drain-seconds", drain_seconds,
                 "on SIGTERM, how long running session relays may go on before they are closed")
      ->default_val(30)
      ->check(CLI::Range(0, 3600));
  int consent_window_seconds = 120;
  app.add_option("--consent-window-seconds", consent_window_seconds,
                 "how long a target's user has to answer a session request")
      ->default_val(120)
      ->check(CLI::Range(1, 300));
  app.add_option("--threads", options.threads, "worker threads (default: one per core, at least two)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return parser_exit(app, error);
  }
  // Given addresses replace the default list rather than adding to it; without the flag, the value
  // set by ServerOptions stands.
  if (!listen.empty()) options.listen = listen;
  if (!metrics_listen.empty()) options.metrics_listen = metrics_listen;
  options.drain_limit = std::chrono::seconds(drain_seconds);
  options.consent_window = std::chrono::seconds(consent_window_seconds);
  // Unlike the operator's parser, this one passes the directory on and leaves `database` empty
  // when the flag is absent.
  options.data_dir = data_dir.empty() ? default_data_dir() : std::filesystem::path(data_dir);
  if (!tls_certificate.empty()) options.tls_certificate = tls_certificate;
  if (!tls_key.empty()) options.tls_key = tls_key;
  if (!turn_secret_file.empty()) {
    auto secret = read_secret(turn_secret_file);
    // Either a secret or a finished exit comes back; the exit already has its message and is
    // returned as it is.
    if (auto* exit = std::get_if<CommandLineExit>(&secret)) return *exit;
    options.turn.secret = std::move(std::get<std::string>(secret));
  }
  // Checked after the file is read, because the rule concerns two flags. It works one way: a
  // secret without a URL is accepted.
  if (!options.turn.urls.empty() && options.turn.secret.empty()) {
    return CommandLineExit{usage_error_status, "--turn-url needs --turn-secret-file\n"};
  }
  return options;
}

}  // namespace qx_remote_control_plane
