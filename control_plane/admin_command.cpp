/*
 * Carries out one operator's command against the store and turns its result into text or JSON and
 * an exit status. run_admin checks the input, opens the store, leases a connection and reads the
 * clock, then branches on the action. The list queries hand back whole JSON documents, which are
 * printed as they are for --json or reduced to aligned tables by the helpers here. Revocation goes
 * further than the store: on PostgreSQL it also announces the change to the running instances,
 * after the store has recorded it.
 */
#include "control_plane/admin_command.hpp"

#include <filesystem>
#include <string>

#include "control_plane/admin_queries.hpp"
#include "control_plane/cluster_events.hpp"
#include "control_plane/database.hpp"
#include "control_plane/device_revocation.hpp"
#include "control_plane/random_identifiers.hpp"
#include "control_plane/rfc3339.hpp"
#include "control_plane/text_table.hpp"
#include "control_plane/validation.hpp"
#include "protocol/hashing.hpp"

namespace qx_remote_control_plane {

namespace {

// The operator's command has no sockets of its own: its events are for the instances.
class NoLocalSockets final : public SessionEvents {
 public:
  // ClusterEvents calls its local side before it broadcasts, so empty bodies leave the broadcast
  // as the whole effect.
  void notify_device(std::string_view, const nlohmann::json&) override {}
  void end_session(std::string_view) override {}
  void close_device(std::string_view) override {}
};

struct Output {
  std::FILE* out;
  std::FILE* err;
  bool json;

  void write(const std::string& text) const { std::fputs(text.c_str(), out); }
  // Returns the status as well as printing, so that a caller can report a problem and leave in one
  // statement.
  int failed(const std::string& message) const {
    std::fprintf(err, "qx_remote_control_plane admin: %s\n", message.c_str());
    return kAdminFailed;
  }
};

// A null or a value of another type gives the fallback, which keeps nullable fields such as the
// client version printable.
std::string text_or(const nlohmann::json& value, const char* fallback) {
  return value.is_string() ? value.get<std::string>() : fallback;
}

// With a `member`, takes that field from each object; with nullptr, the items are the texts
// themselves. ["a", "b"] becomes "a, b", while an empty or null list becomes "-".
std::string joined(const nlohmann::json& list, const char* member) {
  std::string text;
  for (const auto& item : list) {
    if (!text.empty()) text += ", ";
    text += member != nullptr ? item.value(member, "") : text_or(item, "");
  }
  return text.empty() ? "-" : text;
}

// Hours are not carried over into days: 3725 gives "1:02:05" and 90000 gives "25:00:00". A session
// that was not accepted has a null duration and gives "-".
std::string duration_text(const nlohmann::json& seconds) {
  if (!seconds.is_number_integer()) return "-";
  const auto total = seconds.get<std::int64_t>();
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(total / 3600),
                static_cast<long long>(total / 60 % 60), static_cast<long long>(total % 60));
  return text;
}

std::string party(const nlohmann::json& device) {
  return device.value("display_name", "") + " (" + device.value("device_id", "") + ")";
}

std::string device_table(const nlohmann::json& devices) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& device : devices) {
    // Revocation is tested first: list_devices reports a revoked device as not online, so it would
    // otherwise show as "offline".
    const std::string status =
        device["revoked_at"].is_string() ? "revoked" : (device["online"].get<bool>() ? "online" : "offline");
    rows.push_back({device["device_id"], device["display_name"], device["platform"],
                    text_or(device["client_version"], "-"), device["last_seen_at"], status,
                    joined(device["paired_with"], "device_id")});
  }
  return aligned_table({"DEVICE", "NAME", "PLATFORM", "VERSION", "LAST SEEN", "STATUS", "PAIRED WITH"}, rows);
}

std::string session_table(const nlohmann::json& sessions) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& session : sessions) {
    // The cells stand in the order of the headings below; a column added to one needs the same
    // place in the other.
    rows.push_back({session["requested_at"], party(session["controller"]), party(session["target"]),
                    joined(session["requested_permissions"], nullptr),
                    joined(session["granted_permissions"], nullptr), session["outcome"],
                    duration_text(session["duration_seconds"]), text_or(session["route"], "-"),
                    session["session_id"]});
  }
  return aligned_table(
      {"REQUESTED", "CONTROLLER", "TARGET", "ASKED", "GRANTED", "OUTCOME", "DURATION", "ROUTE", "SESSION"},
      rows);
}

int revoke(Database& database, SqlConnection& db, const AdminOptions& options, const Output& output,
           std::int64_t now) {
  auto revoked = revoke_device(db, options.device_id, now);
  if (!revoked) return output.failed("could not revoke the device: " + revoked.error().to_string());
  // The outer result tells whether the store answered, the inner one whether it knows the device.
  // The second case has its own status, so that scripts can tell it from a store failure.
  if (!*revoked) {
    std::fprintf(output.err, "qx_remote_control_plane admin: no device has the id %s\n",
                 options.device_id.c_str());
    return kAdminNotFound;
  }
  // Also runs for a device that was revoked earlier, so repeating the command after a failure here
  // reads the effects and announces them again.
  auto effects = revocation_effects(db, options.device_id, (*revoked)->revoked_at);
  if (!effects)
    return output.failed("the device is revoked, but its sessions could not be read: " +
                         effects.error().to_string());
  // Instances sharing PostgreSQL hear of it at once; an instance on SQLite finds it in the store.
  if (database.kind() == Database::Kind::Postgresql) {
    NoLocalSockets none;
    // An instance drops messages that carry its own id, so the sender needs an id that no instance
    // uses. Each broadcast takes its own lease from `database` while `db` is still held here.
    ClusterEvents cluster(none, database, "admin-" + random_uuid());
    announce_revocation(cluster, options.device_id, *effects);
  }
  const std::string at = format_rfc3339((*revoked)->revoked_at);
  if (output.json) {
    output.write(nlohmann::json{{"device_id", options.device_id},
                                {"revoked_at", at},
                                {"already_revoked", (*revoked)->already_revoked},
                                {"ended_sessions", effects->ended_sessions}}
                     .dump() +
                 "\n");
  } else if ((*revoked)->already_revoked) {
    output.write("device " + options.device_id + " was already revoked at " + at + "\n");
  } else {
    output.write("revoked device " + options.device_id + " at " + at +
                 "; sessions ended: " + std::to_string(effects->ended_sessions.size()) + "\n");
  }
  return kAdminSucceeded;
}

}  // namespace

int run_admin(const AdminOptions& options, std::FILE* out, std::FILE* err) {
  const Output output{out, err, options.json};
  // Checked before the store is touched: a malformed id is a usage error (2), while a well-formed
  // id that the store lacks ends as kAdminNotFound (3).
  if (options.action == AdminOptions::Action::Revoke && !is_device_id(options.device_id)) {
    std::fprintf(err, "qx_remote_control_plane admin: not a device id: %s\n", options.device_id.c_str());
    return usage_error_status;
  }
  // Opening a SQLite path creates the file: a mistyped path must not look like an empty store.
  if (const auto file = sqlite_file(options.database); file && !std::filesystem::exists(*file)) {
    return output.failed("no store at " + file->string());
  }
  auto database = Database::open(options.database);
  if (!database) return output.failed("could not open the store: " + database.error().to_string());
  auto db = (*database)->lease();
  if (!db) return output.failed("could not open the store: " + db.error().to_string());
  // One reading serves the whole command, so that presence, expiry and age are judged at the same
  // moment.
  const auto now = static_cast<std::int64_t>(qx_remote_protocol::unix_timestamp());

  switch (options.action) {
    case AdminOptions::Action::Revoke:
      return revoke(**database, **db, options, output, now);
    case AdminOptions::Action::Devices: {
      auto devices = list_devices(**db, now);
      if (!devices) return output.failed("could not list the devices: " + devices.error().to_string());
      // JSON output is the whole document; the table takes just the array inside it.
      output.write(options.json ? devices->dump() + "\n" : device_table((*devices)["devices"]));
      return kAdminSucceeded;
    }
    case AdminOptions::Action::Sessions: {
      // Without --since the bound is 0, the Unix epoch, which leaves no practical limit.
      auto sessions = list_sessions(**db, options.since.value_or(0), now);
      if (!sessions) return output.failed("could not list the sessions: " + sessions.error().to_string());
      output.write(options.json ? sessions->dump() + "\n" : session_table((*sessions)["sessions"]));
      return kAdminSucceeded;
    }
    case AdminOptions::Action::Prune: {
      // Days become seconds in 64 bits: the parser's limit of 36500 days is 3,153,600,000 seconds,
      // too many for 32 bits.
      auto pruned = prune_store(**db, options.older_than_days * 86400, now);
      if (!pruned) return output.failed("could not prune the store: " + pruned.error().to_string());
      output.write(options.json ? nlohmann::json{{"pruned_sessions", pruned->sessions},
                                                 {"pruned_pairing_codes", pruned->pairing_codes}}
                                          .dump() +
                                      "\n"
                                : "pruned " + std::to_string(pruned->sessions) + " sessions and " +
                                      std::to_string(pruned->pairing_codes) + " expired pairing codes\n");
      return kAdminSucceeded;
    }
  }
  // Reached only if `action` holds a value outside the enumeration.
  return kAdminFailed;
}

}  // namespace qx_remote_control_plane
