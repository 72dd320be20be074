#include "control_plane/command_line.hpp"

#include <openssl/crypto.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace qx_remote_control_plane {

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
  while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r' || secret.back() == ' ')) {
    OPENSSL_cleanse(&secret.back(), 1);
    secret.pop_back();
  }
  if (secret.empty()) return CommandLineExit{usage_error_status, "the TURN secret file is empty\n"};
  return secret;
}

}  // namespace

std::variant<ServerOptions, CommandLineExit> parse_command_line(int argc, char** argv) {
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
  app.add_option("--tls-cert", tls_certificate, "PEM certificate chain: serve HTTPS");
  app.add_option("--tls-key", tls_key, "PEM private key of the certificate");
  app.add_option("--turn-url", options.turn.urls, "TURN server URL handed to clients (repeatable)");
  app.add_option("--turn-secret-file", turn_secret_file,
                 "file holding the secret shared with the TURN server");
  app.add_option("--turn-realm", options.turn.realm, "TURN realm")->default_val("qx_remote");
  app.add_option("--turn-ttl", options.turn.ttl_seconds, "lifetime of TURN credentials in seconds")
      ->default_val(3600)
      ->check(CLI::Range(60, 7 * 24 * 3600));
  int drain_seconds = 30;
  app.add_option("--drain-seconds", drain_seconds,
                 "on SIGTERM, how long running session relays may go on before they are closed")
      ->default_val(30)
      ->check(CLI::Range(0, 3600));
  app.add_option("--threads", options.threads, "worker threads (default: one per core, at least two)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    std::ostringstream out;
    std::ostringstream err;
    // The parser has its own code per kind of error; scripts see the one usage status.
    const int status = app.exit(error, out, err);
    return CommandLineExit{status == 0 ? 0 : usage_error_status, out.str() + err.str()};
  }
  if (!listen.empty()) options.listen = listen;
  options.drain_limit = std::chrono::seconds(drain_seconds);
  options.data_dir = data_dir.empty() ? default_data_dir() : std::filesystem::path(data_dir);
  if (!tls_certificate.empty()) options.tls_certificate = tls_certificate;
  if (!tls_key.empty()) options.tls_key = tls_key;
  if (!turn_secret_file.empty()) {
    auto secret = read_secret(turn_secret_file);
    if (auto* exit = std::get_if<CommandLineExit>(&secret)) return *exit;
    options.turn.secret = std::move(std::get<std::string>(secret));
  }
  if (!options.turn.urls.empty() && options.turn.secret.empty()) {
    return CommandLineExit{usage_error_status, "--turn-url needs --turn-secret-file\n"};
  }
  return options;
}

}  // namespace qx_remote_control_plane
