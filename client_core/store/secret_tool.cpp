/*
 * Runs secret-tool as a child process to look up or store a device identity. Both operations start
 * it through one helper and count as successful only when it exits with status 0. A lookup
 * captures its standard output, while a store passes the secret through a pipe, which keeps it out
 * of the command's arguments.
 */
#include "client_core/store/secret_tool.hpp"

#include "client_core/store/child_process.hpp"
#include "client_core/store/wipe.hpp"

namespace qx_remote_client_core::store {

using qx_remote_protocol::Error;
using qx_remote_protocol::Result;
using qx_remote_protocol::Status;

namespace {

constexpr const char* cannot_start =
    "cannot start secret-tool; install libsecret-tools and unlock the desktop keyring";
constexpr const char* unavailable =
    "the Linux Secret Service device identity is unavailable; unlock the desktop keyring";
constexpr const char* rejected =
    "the Linux Secret Service rejected the device identity; unlock the desktop keyring and try again";

Result<ChildProcess> start_secret_tool(std::vector<std::string> argv, ChildProcess::Input input,
                                       ChildProcess::Output output) {
  auto process = ChildProcess::spawn(argv, input, output);
  if (!process) return qx_remote_protocol::fail(cannot_start, std::move(process.error()));
  return process;
}

}  // namespace

Result<std::string> secret_tool_lookup(const std::string& identity_key) {
  auto process =
      start_secret_tool({"secret-tool", "lookup", "service", "qx_remote", "identity", identity_key},
                        ChildProcess::Input::Empty, ChildProcess::Output::Capture);
  if (!process) return std::unexpected(std::move(process.error()));
  auto output = process->read_stdout();
  // The output is read to its end first, since a child blocked on a full pipe would never exit.
  // Waiting before the checks below means a failed read still waits for the child.
  const auto exit_status = process->wait();
  if (!output) return qx_remote_protocol::fail(unavailable, std::move(output.error()));
  if (!exit_status || *exit_status != 0 || output->empty()) {
    // A command that failed may still have printed some of the secret.
    wipe(*output);
    return qx_remote_protocol::fail(unavailable);
  }
  return output;
}

Status secret_tool_store(const std::string& identity_key, std::string_view secret) {
  auto process = start_secret_tool({"secret-tool", "store", "--label=qx_remote device identity", "service",
                                    "qx_remote", "identity", identity_key},
                                   ChildProcess::Input::Pipe, ChildProcess::Output::Discard);
  if (!process) return std::unexpected(std::move(process.error()));
  if (!process->has_stdin_pipe()) return qx_remote_protocol::fail("secret-tool stdin is unavailable");
  if (auto written = process->write_stdin(secret); !written) return written;
  // End of input tells secret-tool that the secret is complete; waiting with the pipe still open
  // could block both sides.
  process->close_stdin();
  const auto exit_status = process->wait();
  if (!exit_status || *exit_status != 0) return qx_remote_protocol::fail(rejected);
  return {};
}

}  // namespace qx_remote_client_core::store
