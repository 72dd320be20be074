// The dashboard's network worker on its own thread, as the window drives it: a real keyring in a
// private D-Bus session and our real control plane on loopback.
#include "controller/desktop/worker/network_worker.hpp"

#include <gtest/gtest.h>

#include "client_core/store/device_store.hpp"
#include "client_core/store/session_history.hpp"
#include "tests/controller/desktop/worker/running_worker.hpp"
#include "tests/support/api_test_support.hpp"
#include "tests/support/control_plane_process.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tests/support/secret_service_session.hpp"

namespace qx_remote_controller::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qx_remote_client_core::api::ApiClient;
using qx_remote_client_core::store::DeviceRecord;
using qx_remote_client_core::store::DeviceStore;
using qx_remote_test::RunningWorker;
using qx_remote_test::SecretServiceSession;

constexpr const char* legal_status = "Legal terms 2026-08-25-input-pilot accepted on this linux account";

class NetworkWorkerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session_.running());
    environment_.set_all(session_.environment());
  }

  fs::path identity_path(const std::string& name) const {
    return session_.root() / "config" / "qx_remote" / name;
  }

  // A client whose only origin refuses every connection: any network call fails.
  static ApiClient unreachable_client() { return qx_remote_test::client_for({"http://127.0.0.1:1"}); }

  SecretServiceSession session_;
  qx_remote_test::ScopedEnvironment environment_;
};

TEST_F(NetworkWorkerTest, FreshInstallationCreatesTheIdentityAndAcceptsTheTermsLocally) {
  const auto path = identity_path("device.identity");
  RunningWorker worker(unreachable_client(), path);
  EXPECT_EQ(worker.next<event::IdentityLoaded>(), (event::IdentityLoaded{std::nullopt, false}));
  const auto created = DeviceStore(path).load();
  ASSERT_TRUE(created) << created.error().to_string();

  // Before registration nothing goes to the network, so the unreachable origin never shows.
  worker.send(command::AcceptLegal{});
  EXPECT_EQ(worker.next<event::IdentityLoaded>(), (event::IdentityLoaded{std::nullopt, true}));
  EXPECT_EQ(worker.next<event::StatusText>().text, legal_status);
  // Input outside a session is dropped without a word; closing ends the worker silently.
  worker.send(command::SendInput{{qx_remote_protocol::InputEvent::Key{65, true}}});
  EXPECT_TRUE(worker.stop().empty());

  const auto saved = DeviceStore(path).load();
  ASSERT_TRUE(saved) << saved.error().to_string();
  EXPECT_EQ(saved->secret, created->secret);
  EXPECT_EQ(saved->accepted_legal_version, "2026-08-25-input-pilot");
}

TEST_F(NetworkWorkerTest, RegisteredDeviceWhoseControlPlaneIsUnreachable) {
  const auto path = identity_path("registered.identity");
  DeviceRecord registered;
  registered.secret[0] = 1;
  registered.device_id = "dev_registered";
  ASSERT_TRUE(DeviceStore(path).save(registered));

  RunningWorker worker(unreachable_client(), path);
  EXPECT_EQ(worker.next<event::IdentityLoaded>(), (event::IdentityLoaded{"dev_registered", false}));
  // The acceptance is kept locally, but the failed call ends the command before any report.
  worker.send(command::AcceptLegal{});
  EXPECT_FALSE(worker.next<event::ErrorText>().text.empty());
  // A refresh stops at the failed heartbeat: one error, no address book.
  worker.send(command::Refresh{});
  EXPECT_FALSE(worker.next<event::ErrorText>().text.empty());
  // A session opens its presence socket before it asks the control plane for anything, so the
  // unreachable origin ends it there, without a waiting status.
  worker.send(command::ConnectTarget{"dev_other", false});
  EXPECT_EQ(worker.next<event::ErrorText>().text, "could not connect to 127.0.0.1:1: Connection refused");
  EXPECT_FALSE(worker.cancel_.load()) << "a session starts with its stop request cleared";
  EXPECT_TRUE(worker.stop().empty());
  EXPECT_EQ(DeviceStore(path).load()->accepted_legal_version, "2026-08-25-input-pilot");
}

TEST_F(NetworkWorkerTest, WithoutASecretServiceTheWorkerReportsAndEnds) {
  SecretServiceSession bus_only(SecretServiceSession::Keyring::Absent);
  ASSERT_TRUE(bus_only.running());
  qx_remote_test::ScopedEnvironment environment;
  environment.set_all(bus_only.environment());

  RunningWorker worker(unreachable_client(), identity_path("device.identity"));
  EXPECT_TRUE(worker.next<event::ErrorText>().text.starts_with("Cannot load protected identity: "));
  worker.offer(command::Refresh{});  // refused when the worker has already ended, which is fine too
  EXPECT_TRUE(worker.stop().empty()) << "after a failed set-up no command is answered";
}

// The window's panel reads this device's own history (what its target role wrote beside the
// identity) through the worker, and clears it there.
TEST_F(NetworkWorkerTest, ReadsAndClearsTheTargetsSessionHistoryBesideTheIdentity) {
  namespace store = qx_remote_client_core::store;
  const auto path = identity_path("device.identity");
  const store::SessionHistory history = store::SessionHistory::beside_identity(path);
  const auto asked = [](std::uint64_t at, store::ConsentAnswer answer) {
    return store::HistoryEntry{at,
                               "s-" + std::to_string(at),
                               "Helpdesk",
                               "HTY-192-384P",
                               store::RequestedAccess::Screen,
                               store::ConsentDecision{answer}};
  };
  ASSERT_TRUE(history.append(asked(100, store::ConsentAnswer::Declined)));
  ASSERT_TRUE(history.append(asked(200, store::ConsentAnswer::ViewOnly)));
  RunningWorker worker(unreachable_client(), path);
  (void)worker.next<event::IdentityLoaded>();

  worker.send(command::LoadSessionHistory{1});
  const auto loaded = worker.next<event::SessionHistoryLoaded>();
  EXPECT_EQ(loaded,
            (event::SessionHistoryLoaded{
                {asked(200, store::ConsentAnswer::ViewOnly)}, path.parent_path().string(), std::nullopt}));

  worker.send(command::ClearSessionHistory{});
  EXPECT_EQ(worker.next<event::SessionHistoryLoaded>().entries, std::vector<store::HistoryEntry>{});
  const auto left = history.newest(10);
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty());
  EXPECT_TRUE(worker.stop().empty());
}

TEST_F(NetworkWorkerTest, RegisterPairAndOrganiseAgainstOurControlPlane) {
  qx_remote_test::ControlPlaneProcess control_plane;
  ASSERT_TRUE(control_plane.failure().empty()) << control_plane.failure();
  const auto client = qx_remote_test::client_for({control_plane.origin()});

  RunningWorker helpdesk(client, identity_path("helpdesk.identity"));
  helpdesk.next<event::IdentityLoaded>();
  helpdesk.send(command::RegisterDevice{"Helpdesk"});
  const auto helpdesk_id = helpdesk.next<event::IdentityLoaded>().device_id;
  ASSERT_TRUE(helpdesk_id.has_value());
  EXPECT_TRUE(helpdesk.next<event::AddressBookLoaded>().address_book.devices.empty());
  helpdesk.send(command::AcceptLegal{});
  EXPECT_EQ(helpdesk.next<event::IdentityLoaded>(), (event::IdentityLoaded{helpdesk_id, true}));
  EXPECT_EQ(helpdesk.next<event::StatusText>().text, legal_status);

  RunningWorker kitchen(client, identity_path("kitchen.identity"));
  kitchen.next<event::IdentityLoaded>();
  kitchen.send(command::RegisterDevice{"Kitchen PC"});
  const auto kitchen_id = kitchen.next<event::IdentityLoaded>().device_id.value_or("");
  kitchen.next<event::AddressBookLoaded>();
  kitchen.send(command::CreatePairingCode{});
  const auto code = kitchen.next<event::PairingCodeCreated>();
  EXPECT_EQ(code.code.size(), 8u);
  EXPECT_GT(code.expires_in_seconds, 0u);

  helpdesk.send(command::ClaimPairingCode{code.code});
  EXPECT_EQ(helpdesk.next<event::StatusText>().text, "Paired with " + kitchen_id);
  const auto paired = helpdesk.next<event::AddressBookLoaded>().address_book;
  ASSERT_EQ(paired.devices.size(), 1u);
  EXPECT_EQ(paired.devices[0].public_id, kitchen_id);
  EXPECT_EQ(paired.devices[0].display_name, "Kitchen PC");

  helpdesk.send(command::CreateGroup{"Family", std::nullopt});
  EXPECT_EQ(helpdesk.next<event::StatusText>().text, "Group created: Family");
  const auto with_group = helpdesk.next<event::AddressBookLoaded>().address_book;
  ASSERT_EQ(with_group.groups.size(), 1u);
  helpdesk.send(command::MoveDevice{kitchen_id, with_group.groups[0].id, "Grandma"});
  EXPECT_EQ(helpdesk.next<event::StatusText>().text, "Device updated: " + kitchen_id);
  const auto moved = helpdesk.next<event::AddressBookLoaded>().address_book;
  ASSERT_EQ(moved.devices.size(), 1u);
  EXPECT_EQ(moved.devices[0].group_id, with_group.groups[0].id);
  EXPECT_EQ(moved.devices[0].alias, "Grandma");
  EXPECT_TRUE(helpdesk.stop().empty());

  // The next start finds the registration and the acceptance where the worker stored them.
  RunningWorker restarted(client, identity_path("helpdesk.identity"));
  EXPECT_EQ(restarted.next<event::IdentityLoaded>(), (event::IdentityLoaded{helpdesk_id, true}));
}

}  // namespace
}  // namespace qx_remote_controller::desktop
