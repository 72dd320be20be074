/*
 * Reads and edits the address book of the calling device, whose id is the owner of its groups and
 * entries. The read handler runs two ordered queries and turns the rows into JSON. The three
 * writing handlers check the body first, then do their lookups and the write inside one
 * transaction, so that the write rests on what was just checked. They share
 * `read_group_reference`, which accepts only groups of the caller's own book.
 */
#include "control_plane/api_types.hpp"
#include "control_plane/handlers.hpp"
#include "control_plane/presence_store.hpp"
#include "control_plane/random_identifiers.hpp"
#include "control_plane/rfc3339.hpp"
#include "control_plane/validation.hpp"

namespace qx_remote_control_plane {

namespace {

// Guards the ancestor walk against a damaged store.
constexpr int kMaxGroupDepth = 1000;

// The parent or group member of a body: null, or the id of a group in the caller's book.
// Returns the id (empty for null), or the refusal.
std::expected<std::string, ApiError> read_group_reference(SqlConnection& db, const nlohmann::json& body,
                                                          const char* member, std::string_view owner_id) {
  const auto found = body.find(member);
  // A missing member counts as null. A handler that must tell the two apart has to check for the
  // member itself, as `move_address_book_device` does.
  if (found == body.end() || found->is_null()) return std::string();
  if (!found->is_string() || !is_uuid(found->get_ref<const std::string&>())) {
    return std::unexpected(ApiError{400, "group id is invalid"});
  }
  const std::string& id = found->get_ref<const std::string&>();
  // With the owner in the condition, a group of another book gets the same 404 as one that does
  // not exist.
  auto row = db.query_one("SELECT 1 FROM address_book_groups WHERE id = ? AND owner_id = ?", {id, owner_id});
  if (!row) return internal_failure(row.error());
  if (!*row) return std::unexpected(ApiError{404, "group is not in the address book"});
  return id;
}

std::optional<std::string> read_group_name(const nlohmann::json& body) {
  const auto name = body.find("name");
  if (name == body.end() || !name->is_string()) return std::nullopt;
  return clean_name(name->get_ref<const std::string&>());
}

// Empty text stands for "none" in the handlers, for a group id and an alias alike, and is stored
// as NULL.
SqlValue nullable(const std::string& text) {
  return text.empty() ? SqlValue(nullptr) : SqlValue(std::string_view(text));
}

}  // namespace

HandlerResult address_book(ServiceContext&, SqlConnection& db, const Call& call) {
  // Positions are counted per parent, so groups under different parents often share one; creation
  // time and then rowid settle such ties and keep the order stable.
  auto groups = db.query_all(
      "SELECT id, name, parent_group_id, position FROM address_book_groups WHERE owner_id = ? "
      "ORDER BY position, created_at, rowid",
      {call.device_id});
  if (!groups) return internal_failure(groups.error());
  // The presence condition sits in the select list, ahead of WHERE, so its cutoff has to be the
  // first value bound. The inner join leaves out entries whose device row is gone.
  auto devices = db.query_all(
      "SELECT d.public_id, d.display_name, d.platform, d.last_seen_at, b.controllable, b.alias, b.group_id, "
      "b.position, d.remote_input, " +
          presence_exists_sql("d.public_id") +
          " FROM address_book_devices b JOIN devices d ON d.public_id = b.device_id "
          "WHERE b.owner_id = ? ORDER BY b.position, b.created_at, b.rowid",
      {presence_cutoff(call.now), call.device_id});
  if (!devices) return internal_failure(devices.error());

  nlohmann::json group_list = nlohmann::json::array();
  for (const SqlRow& row : *groups) {
    group_list.push_back({{"id", row.text(0)},
                          {"name", row.text(1)},
                          {"parent_group_id", text_or_null(row.optional_text(2))},
                          {"position", row.integer(3)}});
  }
  nlohmann::json device_list = nlohmann::json::array();
  for (const SqlRow& row : *devices) {
    // Column 9 is the presence subquery and 3 is last_seen_at; the indexes follow the select list,
    // so a column added in the middle shifts those after it.
    const bool online = counts_as_online(row.integer(3), row.integer(9) != 0, call.now);
    device_list.push_back({{"public_id", row.text(0)},
                           {"display_name", row.text(1)},
                           {"platform", row.text(2)},
                           {"last_seen_at", format_rfc3339(row.integer(3))},
                           {"controllable", row.integer(4) != 0},
                           {"alias", text_or_null(row.optional_text(5))},
                           {"group_id", text_or_null(row.optional_text(6))},
                           {"online", online},
                           {"position", row.integer(7)},
                           {"capabilities", capability_list(row.integer(8) != 0)}});
  }
  return nlohmann::json{{"groups", std::move(group_list)},
                        {"devices", std::move(device_list)},
                        {"generated_at", format_rfc3339(call.now)}};
}

HandlerResult create_address_book_group(ServiceContext&, SqlConnection& db, const Call& call) {
  if (!call.body.is_object()) return refuse(400, "request body is invalid");
  const auto name = read_group_name(call.body);
  if (!name) return refuse(400, "group name is invalid");
  auto created = db.transaction<HandlerResult>([&]() -> Result<HandlerResult> {
    auto parent = read_group_reference(db, call.body, "parent_group_id", call.device_id);
    // A refusal travels as the transaction's value, with the error inside the HandlerResult. Only
    // an outer error is a database failure, which becomes `internal_failure` below.
    if (!parent) return HandlerResult(std::unexpect, parent.error());
    const std::string id = random_uuid();
    // The new group goes last among its siblings: with three already there, the count gives
    // position 3. NULL = NULL is not true in SQL, so a plain "=" would count no siblings at the
    // top level. The numbered parameters let ?2 and ?4 be used twice.
    auto inserted = db.execute(
        "INSERT INTO address_book_groups (id, owner_id, name, parent_group_id, position, created_at) VALUES "
        "(?1, ?2, ?3, ?4, (SELECT COUNT(*) FROM address_book_groups WHERE owner_id = ?2 AND "
        "parent_group_id IS NOT DISTINCT FROM ?4), ?5)",
        {id, call.device_id, *name, nullable(*parent), call.now});
    if (!inserted) return std::unexpected(inserted.error());
    return HandlerResult(nlohmann::json{
        {"id", id},
        {"name", *name},
        {"parent_group_id", text_or_null(parent->empty() ? std::nullopt : std::optional(*parent))}});
  });
  if (!created) return internal_failure(created.error());
  return *created;
}

// Replaces name and parent together, so a body without parent_group_id moves the group to the top
// level. The position stays as it was.
HandlerResult update_address_book_group(ServiceContext&, SqlConnection& db, const Call& call) {
  if (!call.body.is_object()) return refuse(400, "request body is invalid");
  const auto name = read_group_name(call.body);
  if (!name) return refuse(400, "group name is invalid");
  auto updated = db.transaction<HandlerResult>([&]() -> Result<HandlerResult> {
    // Ownership is settled here, because the UPDATE below selects by id alone.
    auto own = db.query_one("SELECT 1 FROM address_book_groups WHERE id = ? AND owner_id = ?",
                            {call.parameter, call.device_id});
    if (!own) return std::unexpected(own.error());
    if (!*own) return HandlerResult(refuse(404, "group is not in the address book"));
    auto parent = read_group_reference(db, call.body, "parent_group_id", call.device_id);
    if (!parent) return HandlerResult(std::unexpect, parent.error());
    // Walk up from the new parent: meeting the group itself would close a cycle.
    std::optional<std::string> ancestor = parent->empty() ? std::nullopt : std::optional(*parent);
    // If A holds B and B holds C, moving A under C visits C, then B, then A, and is refused.
    // Naming the group as its own parent is caught on the first pass.
    for (int depth = 0; ancestor; ++depth) {
      // A chain of up to 1001 ancestors passes (depth 0 to 1000). A loop already in the stored
      // data ends in this same refusal instead of running forever.
      if (*ancestor == call.parameter || depth > kMaxGroupDepth) {
        return HandlerResult(refuse(409, "group cannot be moved into itself"));
      }
      auto row = db.query_one("SELECT parent_group_id FROM address_book_groups WHERE id = ?", {*ancestor});
      if (!row) return std::unexpected(row.error());
      ancestor = *row ? (*row)->optional_text(0) : std::nullopt;
    }
    auto stored = db.execute("UPDATE address_book_groups SET name = ?, parent_group_id = ? WHERE id = ?",
                             {*name, nullable(*parent), call.parameter});
    if (!stored) return std::unexpected(stored.error());
    return HandlerResult(nlohmann::json{{"id", call.parameter}, {"name", *name}});
  });
  if (!updated) return internal_failure(updated.error());
  return *updated;
}

HandlerResult move_address_book_device(ServiceContext&, SqlConnection& db, const Call& call) {
  // Both members must be present, even if null, so that leaving one out cannot clear it by
  // accident. This also makes the const `[]` lookups below valid, as they need an existing key.
  if (!call.body.is_object() || !call.body.contains("alias") || !call.body.contains("group_id")) {
    return refuse(400, "request body is invalid");
  }
  const nlohmann::json& alias_value = call.body["alias"];
  std::string alias;
  if (!alias_value.is_null()) {
    if (!alias_value.is_string()) return refuse(400, "alias is invalid");
    const std::string& text = alias_value.get_ref<const std::string&>();
    // White space alone clears the alias like null does.
    if (text.find_first_not_of(" \t\r\n\f\v") != std::string::npos) {
      const auto cleaned = clean_name(text);
      if (!cleaned) return refuse(400, "alias is invalid");
      alias = *cleaned;
    }
  }
  auto moved = db.transaction<HandlerResult>([&]() -> Result<HandlerResult> {
    // An UPDATE that matches no row still succeeds, so the entry is looked up first to answer 404.
    auto entry = db.query_one("SELECT 1 FROM address_book_devices WHERE owner_id = ? AND device_id = ?",
                              {call.device_id, call.parameter});
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) return HandlerResult(refuse(404, "device is not in the address book"));
    auto group = read_group_reference(db, call.body, "group_id", call.device_id);
    if (!group) return HandlerResult(std::unexpect, group.error());
    // The owner is part of the key: the same device in another book keeps its own alias and group.
    auto stored = db.execute(
        "UPDATE address_book_devices SET alias = ?, group_id = ? WHERE owner_id = ? AND device_id = ?",
        {nullable(alias), nullable(*group), call.device_id, call.parameter});
    if (!stored) return std::unexpected(stored.error());
    return HandlerResult(nlohmann::json{{"public_id", call.parameter}});
  });
  if (!moved) return internal_failure(moved.error());
  return *moved;
}

}  // namespace qx_remote_control_plane
