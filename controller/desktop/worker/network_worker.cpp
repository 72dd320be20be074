#include "controller/desktop/worker/network_worker.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "client_core/api/operations.hpp"
#include "client_core/runtime/runtime_thread.hpp"
#include "client_core/store/device_store.hpp"
#include "client_core/store/session_history.hpp"
#include "controller/desktop/worker/controller_session.hpp"
#include "controller/desktop/worker/refresh.hpp"

namespace qx_remote_controller::desktop {

namespace api = qx_remote_client_core::api;
using qx_remote_client_core::runtime::run_with_runtime;
using qx_remote_client_core::store::current_legal_version;
using qx_remote_client_core::store::DeviceRecord;
using qx_remote_client_core::store::DeviceStore;
using qx_remote_client_core::store::SessionHistory;
using qx_remote_protocol::fail;
using qx_remote_protocol::Status;
using StatusTask = boost::asio::awaitable<Status>;

namespace {

// The platform word of the legal status line.
constexpr std::string_view platform_name = "linux";

event::IdentityLoaded identity_of(const DeviceRecord& record) {
  return {record.device_id, record.accepted_legal_version == current_legal_version};
}

// Executes one command against the worker's state; the worker thread waits for each to finish.
class CommandExecutor {
 public:
  CommandExecutor(const api::ApiClient& api, const DeviceStore& store, DeviceRecord& record,
                  CommandReceiver& commands, const EventSender& events, std::atomic<bool>& cancel,
                  const ControllerSessionSettings& settings)
      : api_(api),
        store_(store),
        record_(record),
        commands_(commands),
        events_(events),
        cancel_(cancel),
        settings_(settings),
        history_(SessionHistory::beside_identity(store.path())) {}

  StatusTask operator()(const command::AcceptLegal&) {
    record_.accept_current_legal();
    if (auto saved = store_.save(record_); !saved) co_return saved;
    if (record_.device_id) {
      if (auto accepted = co_await api::accept_legal(api_, record_); !accepted) co_return accepted;
    }
    if (auto sent = events_.send(identity_of(record_)); !sent) co_return sent;
    co_return events_.send(event::StatusText{"Legal terms " + std::string(current_legal_version) +
                                             " accepted on this " + std::string(platform_name) + " account"});
  }

  StatusTask operator()(const command::RegisterDevice& command) {
    auto device_id = co_await api::register_device(api_, record_.key(), command.display_name);
    if (!device_id) co_return std::unexpected(device_id.error());
    // Kept in memory even when the save fails, so this session goes on as the registered device.
    record_.device_id = std::move(*device_id);
    if (auto saved = store_.save(record_); !saved) co_return saved;
    if (auto sent = events_.send(identity_of(record_)); !sent) co_return sent;
    co_return co_await refresh(api_, record_, events_);
  }

  StatusTask operator()(const command::Refresh&) { return refresh(api_, record_, events_); }

  StatusTask operator()(const command::CreatePairingCode&) {
    auto code = co_await api::create_pairing_code(api_, record_);
    if (!code) co_return std::unexpected(code.error());
    co_return events_.send(event::PairingCodeCreated{std::move(code->code), code->expires_in_seconds});
  }

  StatusTask operator()(const command::ClaimPairingCode& command) {
    auto paired = co_await api::claim_pairing_code(api_, record_, command.code);
    if (!paired) co_return std::unexpected(paired.error());
    if (auto sent = events_.send(event::StatusText{"Paired with " + paired->value_or("device")}); !sent)
      co_return sent;
    co_return co_await refresh(api_, record_, events_);
  }

  StatusTask operator()(const command::CreateGroup& command) {
    if (auto created =
            co_await api::create_address_book_group(api_, record_, command.name, command.parent_group_id);
        !created)
      co_return created;
    if (auto sent = events_.send(event::StatusText{"Group created: " + command.name}); !sent) co_return sent;
    co_return co_await refresh(api_, record_, events_);
  }

  StatusTask operator()(const command::MoveDevice& command) {
    if (auto moved = co_await api::move_address_book_device(api_, record_, command.public_id, command.alias,
                                                            command.group_id);
        !moved)
      co_return moved;
    if (auto sent = events_.send(event::StatusText{"Device updated: " + command.public_id}); !sent)
      co_return sent;
    co_return co_await refresh(api_, record_, events_);
  }

  // The session reads the window's further commands itself until it ends.
  StatusTask operator()(const command::ConnectTarget& command) {
    cancel_.store(false);
    return connect_and_stream(api_, record_, command.target_public_id, command.request_input, commands_,
                              events_, cancel_, settings_);
  }

  // Input only means something inside a running session, which reads it itself.
  StatusTask operator()(const command::SendInput&) { co_return Status{}; }

  // The history is this device's own file: what goes wrong with it is shown in its panel, not as
  // the outcome of a network action.
  StatusTask operator()(const command::LoadSessionHistory& command) {
    co_return events_.send(history_loaded(history_.newest(command.limit)));
  }

  StatusTask operator()(const command::ClearSessionHistory&) {
    if (auto cleared = history_.clear(); !cleared) {
      co_return events_.send(history_loaded(std::unexpected(std::move(cleared.error()))));
    }
    co_return events_.send(history_loaded(std::vector<qx_remote_client_core::store::HistoryEntry>{}));
  }

 private:
  const api::ApiClient& api_;
  const DeviceStore& store_;
  DeviceRecord& record_;
  CommandReceiver& commands_;
  const EventSender& events_;
  std::atomic<bool>& cancel_;
  const ControllerSessionSettings& settings_;
  const SessionHistory history_;

  event::SessionHistoryLoaded history_loaded(
      qx_remote_protocol::Result<std::vector<qx_remote_client_core::store::HistoryEntry>> entries) const {
    // Absolute, so that the window can hand the folder to the desktop whatever the working directory.
    std::error_code ignored;
    const auto folder = std::filesystem::absolute(history_.path().parent_path(), ignored);
    event::SessionHistoryLoaded loaded{{}, folder.string(), std::nullopt};
    if (entries)
      loaded.entries = std::move(*entries);
    else
      loaded.error = entries.error().to_string();
    return loaded;
  }
};

}  // namespace

void network_worker(api::ApiClient client, std::filesystem::path identity_path, CommandReceiver commands,
                    EventSender events, std::atomic<bool>& cancel, ControllerSessionSettings settings) {
  const Status ran = run_with_runtime("Cannot start network runtime", [&](boost::asio::thread_pool& runtime) {
    const DeviceStore store(std::move(identity_path));
    auto loaded = store.load_or_create();
    if (!loaded) return Status(fail("Cannot load protected identity", std::move(loaded.error())));
    DeviceRecord record = std::move(*loaded);
    (void)events.send(identity_of(record));

    CommandExecutor execute(client, store, record, commands, events, cancel, settings);
    // One strand for all the worker's coroutines: the racing waits of a session then never run on
    // two threads at once, and the session sockets share it (a cancellation stays on one strand).
    const auto strand = boost::asio::make_strand(boost::asio::any_io_executor(runtime.get_executor()));
    while (auto next = commands.receive()) {
      auto outcome = boost::asio::co_spawn(strand, std::visit(execute, *next), boost::asio::use_future).get();
      // When the window is gone this cannot arrive either; the closed command channel ends the loop.
      if (!outcome) (void)events.send(event::ErrorText{outcome.error().to_string()});
    }
    return Status{};
  });
  if (!ran) (void)events.send(event::ErrorText{ran.error().to_string()});
}

}  // namespace qx_remote_controller::desktop
