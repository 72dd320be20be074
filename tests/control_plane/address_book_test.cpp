/*
 * Tests the address book over the control plane's HTTP interface, with a server inside the test
 * process. One device owns the book, two are paired with it and so appear in it, and a fourth
 * stays unpaired to try what does not belong to it. Most tests change the book with a call and
 * then fetch it again, so they check what was stored as well as the status returned.
 */
#include <gtest/gtest.h>

#include "tests/control_plane/api_test_helpers.hpp"

namespace qx_remote_control_plane_test {
namespace {

// The server is declared first because the devices register with it in their own initialisers;
// members are built in this order and destroyed in reverse.
class AddressBook : public ::testing::Test {
 protected:
  InProcessServer server;
  TestDevice owner = server.registered("Owner");
  TestDevice first = server.registered("First");
  TestDevice second = server.registered("Second");
  TestDevice stranger = server.registered("Stranger");

  // Pairing puts `first` and `second` into the owner's book. `stranger` is left out on purpose:
  // tests use it for another book's group and for a device that is not listed.
  void SetUp() override {
    pair(owner, first);
    pair(owner, second);
  }
  // Hands back the raw answer so that tests can look at refusals. A null parent asks for a group
  // at the top level.
  HttpAnswer create_group(TestDevice& device, const std::string& name,
                          const nlohmann::json& parent = nullptr) {
    return device.call("POST", "/v1/address-book/groups", {{"name", name}, {"parent_group_id", parent}});
  }
  // For groups a test relies on: expects success and returns the new id.
  std::string group(TestDevice& device, const std::string& name, const nlohmann::json& parent = nullptr) {
    const HttpAnswer answer = create_group(device, name, parent);
    EXPECT_EQ(answer.status, 200) << answer.text;
    return answer.body.value("id", "");
  }
  // Sends both members each time, since the server requires both; null stands for no alias or no
  // group.
  HttpAnswer move(const std::string& device_id, const nlohmann::json& alias, const nlohmann::json& group_id) {
    return owner.call("PUT", "/v1/address-book/devices/" + device_id,
                      {{"alias", alias}, {"group_id", group_id}});
  }
  nlohmann::json book() { return owner.call("GET", "/v1/address-book").body; }
};

TEST_F(AddressBook, ListsGroupsAndDevicesInAStableOrderWithEveryRecordMember) {
  // The names are chosen so that the order of creation (Office, Upstairs, Home) differs from the
  // order by name.
  const std::string office = group(owner, "Office");
  const std::string upstairs = group(owner, "Upstairs", office);
  const std::string home = group(owner, "Home");
  const nlohmann::json listed = book();
  ASSERT_EQ(listed["groups"].size(), 3u);
  EXPECT_EQ(listed["groups"][0]["id"], office);
  EXPECT_EQ(listed["groups"][1]["id"], upstairs);
  EXPECT_EQ(listed["groups"][1]["parent_group_id"], office);
  EXPECT_EQ(listed["groups"][2]["id"], home);
  EXPECT_TRUE(listed["groups"][2]["parent_group_id"].is_null());
  ASSERT_EQ(listed["devices"].size(), 2u);
  EXPECT_EQ(listed["devices"][0]["public_id"], first.id());
  EXPECT_EQ(listed["devices"][1]["public_id"], second.id());
  const nlohmann::json& device = listed["devices"][0];
  for (const char* member : {"public_id", "display_name", "platform", "last_seen_at", "controllable", "alias",
                             "online", "group_id", "position"}) {
    EXPECT_TRUE(device.contains(member)) << member;
  }
  EXPECT_EQ(device["display_name"], "First");
  EXPECT_EQ(device["platform"], "linux");
  // 20 characters is the length of a UTC time to the second, such as "2030-01-02T03:04:05Z".
  EXPECT_EQ(device["last_seen_at"].get<std::string>().size(), 20u) << device["last_seen_at"];
  EXPECT_EQ(listed["generated_at"].get<std::string>().back(), 'Z');
}

TEST_F(AddressBook, GroupsNeedAValidNameAndAParentInTheSameBook) {
  const std::string foreign = group(stranger, "Theirs");
  EXPECT_EQ(create_group(owner, "").status, 400);
  EXPECT_EQ(create_group(owner, "   ").status, 400);
  // 65 characters is one too many; the next line shows that 64 is still allowed.
  EXPECT_EQ(create_group(owner, std::string(65, 'g')).status, 400);
  EXPECT_EQ(create_group(owner, std::string(64, 'g')).status, 200);
  // Another book's group answers exactly like an id that does not exist, so the status does not
  // reveal that the group is there. Only text that is not an id at all gives 400.
  EXPECT_EQ(create_group(owner, "Child", foreign).status, 404);
  EXPECT_EQ(create_group(owner, "Child", "7d444840-9dc0-11d1-b245-5ffdce74fad2").status, 404);
  EXPECT_EQ(create_group(owner, "Child", "not-a-group").status, 400);
  // The group with the 64-character name is the only one: refused requests left nothing behind,
  // and the stranger's group is not listed.
  EXPECT_EQ(book()["groups"].size(), 1u);
}

TEST_F(AddressBook, AGroupCannotBeMovedUnderItselfOrItsDescendants) {
  const std::string top = group(owner, "Top");
  const std::string middle = group(owner, "Middle", top);
  const std::string bottom = group(owner, "Bottom", middle);
  // Always sends a new name along with the parent, as an update carries both.
  const auto update = [&](const std::string& id, const nlohmann::json& parent) {
    return owner
        .call("PUT", "/v1/address-book/groups/" + id, {{"name", "Renamed"}, {"parent_group_id", parent}})
        .status;
  };
  // The tree is Top > Middle > Bottom. A group under itself, its grandchild or its child would
  // form a loop cut off from the root, hence 409 for all three.
  EXPECT_EQ(update(top, top), 409);
  EXPECT_EQ(update(top, bottom), 409);
  EXPECT_EQ(update(middle, bottom), 409);
  // Now allowed moves: Bottom goes directly under Top, beside Middle, and Middle then goes to the
  // top level.
  EXPECT_EQ(update(bottom, top), 200);
  EXPECT_EQ(update(middle, nullptr), 200);
  EXPECT_EQ(
      stranger.call("PUT", "/v1/address-book/groups/" + top, {{"name", "Mine"}, {"parent_group_id", nullptr}})
          .status,
      404);
}

TEST_F(AddressBook, MovingADeviceChecksTheDeviceTheGroupAndTheAlias) {
  const std::string office = group(owner, "Office");
  const std::string foreign = group(stranger, "Theirs");
  ASSERT_EQ(move(first.id(), "Front desk", office).status, 200);
  nlohmann::json device = book()["devices"][0];
  EXPECT_EQ(device["alias"], "Front desk");
  EXPECT_EQ(device["group_id"], office);

  EXPECT_EQ(move(first.id(), nullptr, foreign).status, 404) << "another book's group";
  EXPECT_EQ(move(stranger.id(), nullptr, nullptr).status, 404) << "not in the book";
  EXPECT_EQ(move("ZZZ-999-999Z", nullptr, nullptr).status, 404) << "unknown device";
  // The alias has the same limit of 64 characters as a group name, and must be text or null.
  EXPECT_EQ(move(first.id(), std::string(65, 'a'), nullptr).status, 400);
  EXPECT_EQ(move(first.id(), 42, nullptr).status, 400);
  // Leaving out `group_id` is not the same as sending null: null clears the group, a missing
  // member is refused.
  EXPECT_EQ(owner.call("PUT", "/v1/address-book/devices/" + first.id(), {{"alias", nullptr}}).status, 400)
      << "both members are required";

  // Two nulls take back the alias and the group set at the start of the test.
  ASSERT_EQ(move(first.id(), nullptr, nullptr).status, 200);
  device = book()["devices"][0];
  EXPECT_TRUE(device["alias"].is_null());
  EXPECT_TRUE(device["group_id"].is_null());
}

TEST_F(AddressBook, ADeviceIsOnlineForThirtySecondsAfterItsHeartbeat) {
  // Moves the server's clock, without waiting, far enough that nothing done during setup still
  // counts as a sign of life.
  server.advance(60);
  EXPECT_EQ(book()["devices"][0]["online"], false);
  ASSERT_EQ(first.call("POST", "/v1/devices/heartbeat").status, 200);
  EXPECT_EQ(book()["devices"][0]["online"], true);
  // One second past the thirty, so the device has just gone offline.
  server.advance(31);
  EXPECT_EQ(book()["devices"][0]["online"], false);
}

// What a target says it can do reaches the controllers that have it in their book, and only the
// target itself can say it.
TEST_F(AddressBook, ATargetsCapabilitiesReachItsControllers) {
  EXPECT_EQ(book()["devices"][0]["capabilities"], nlohmann::json::array()) << "nothing said: nothing offered";
  const auto announce = [&](const nlohmann::json& body) {
    return first.call("POST", "/v1/devices/capabilities", body).status;
  };
  // The unknown word is accepted but not passed on, so a newer target can announce itself to an
  // older server and still have its known capabilities listed.
  ASSERT_EQ(announce({{"capabilities", {"remote_input", "a word from a newer release"}}}), 200);
  EXPECT_EQ(book()["devices"][0]["capabilities"], nlohmann::json({"remote_input"}));
  EXPECT_EQ(book()["devices"][1]["capabilities"], nlohmann::json::array());
  // In turn: no object at all, a text where a list belongs, a list entry that is not text, and a
  // list of 33 entries.
  for (const nlohmann::json& malformed :
       {nlohmann::json(nullptr), nlohmann::json({{"capabilities", "remote_input"}}),
        nlohmann::json({{"capabilities", {1}}}), nlohmann::json({{"capabilities", std::vector<int>(33, 0)}})})
    EXPECT_EQ(announce(malformed), 400) << malformed;
  EXPECT_EQ(book()["devices"][0]["capabilities"], nlohmann::json({"remote_input"}))
      << "refusals change nothing";
  // An announcement replaces the earlier one, so an empty list withdraws everything.
  ASSERT_EQ(announce({{"capabilities", nlohmann::json::array()}}), 200);
  EXPECT_EQ(book()["devices"][0]["capabilities"], nlohmann::json::array());
}

}  // namespace
}  // namespace qx_remote_control_plane_test
