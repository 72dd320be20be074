/*
 * Turns a HistoryEntry into one line of JSON and back. Both directions use the same word tables,
 * and the kind member tells which alternative of what the line holds. Writing shortens long texts
 * and replaces invalid UTF-8, so what is read back can differ from what was written. Reading gives
 * up on the whole line when a needed member is missing or has the wrong type, and ignores members
 * it does not know.
 */
#include "client_core/store/history_entry_json.hpp"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "protocol/strict_json.hpp"

namespace qx_remote_client_core::store {

using nlohmann::json;

namespace {

// The words of the file, by enumeration value.
constexpr std::array<std::pair<RequestedAccess, std::string_view>, 2> access_words{{
    {RequestedAccess::Screen, "screen"},
    {RequestedAccess::ScreenAndInput, "screen_and_input"},
}};
// Changing a word makes lines already written with it unreadable. The array size must equal the
// number of rows: a surplus slot would pair an empty word with the enumerator of value zero.
constexpr std::array<std::pair<ConsentAnswer, std::string_view>, 4> answer_words{{
    {ConsentAnswer::Declined, "declined"},
    {ConsentAnswer::ViewOnly, "view_only"},
    {ConsentAnswer::ViewAndControl, "view_and_control"},
    {ConsentAnswer::PromptNotShown, "prompt_not_shown"},
}};
constexpr std::array<std::pair<SessionEnd, std::string_view>, 3> end_words{{
    {SessionEnd::LocalStop, "local_stop"},
    {SessionEnd::RemoteStop, "remote_stop"},
    {SessionEnd::Error, "error"},
}};

// A value without a row gives an empty word, which value_of then refuses on reading, so a new
// enumerator needs its row in the table.
template <typename Enum, std::size_t N>
std::string word_of(const std::array<std::pair<Enum, std::string_view>, N>& words, Enum value) {
  for (const auto& [known, word] : words)
    if (known == value) return std::string(word);
  return {};
}

template <typename Enum, std::size_t N>
std::optional<Enum> value_of(const std::array<std::pair<Enum, std::string_view>, N>& words,
                             const std::string& word) {
  for (const auto& [value, known] : words)
    if (known == word) return value;
  return std::nullopt;
}

std::string kept(std::string_view text) {
  if (text.size() <= history_text_limit) return std::string(text);
  // The limit counts bytes, and text[end] is the first byte to be dropped. If a two-byte character
  // sits at limit - 1 and limit, end steps back once and the character is left out whole.
  std::size_t end = history_text_limit;
  // Back to the first byte of the character the limit falls into.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U) --end;
  return std::string(text.substr(0, end));
}

// An empty string counts as present, so a session that ended with empty error text still reads
// back.
std::optional<std::string> text_member(const json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<std::uint64_t> count_member(const json& object, const char* name) {
  const auto found = object.find(name);
  // The parser keeps 5 as an unsigned number but -5 and 5.0 as other types, so both of those are
  // refused.
  if (found == object.end() || !found->is_number_unsigned()) return std::nullopt;
  return found->get<std::uint64_t>();
}

template <typename Enum, std::size_t N>
std::optional<Enum> word_member(const json& object, const char* name,
                                const std::array<std::pair<Enum, std::string_view>, N>& words) {
  const auto text = text_member(object, name);
  // A missing member, a value that is not a string and an unknown word all give the same empty
  // result.
  return text ? value_of(words, *text) : std::nullopt;
}

std::optional<SessionRun> read_session(const json& object) {
  const auto ended_at = count_member(object, "ended_at");
  const auto ended_by = word_member(object, "ended_by", end_words);
  const auto error = text_member(object, "error");
  const auto transport = text_member(object, "transport");
  const auto route = text_member(object, "route");
  const auto frames = count_member(object, "frames_sent");
  if (!ended_at || !ended_by || !error || !transport || !route || !frames) return std::nullopt;
  // The values are matched by position, so this order must follow the fields of SessionRun.
  return SessionRun{*ended_at, *ended_by, *error, *transport, *route, *frames};
}

}  // namespace

std::string history_line(const HistoryEntry& entry) {
  json object = {
      {"at", entry.at},
      {"session_id", kept(entry.session_id)},
      {"controller_name", kept(entry.controller_name)},
      {"controller_device_id", kept(entry.controller_device_id)},
      {"requested", word_of(access_words, entry.requested)},
  };
  if (const auto* decision = std::get_if<ConsentDecision>(&entry.what)) {
    object["kind"] = "consent";
    object["answer"] = word_of(answer_words, decision->answer);
  } else {
    // std::get throws for another alternative, so a new kind of entry needs its own branch before
    // this one.
    const auto& run = std::get<SessionRun>(entry.what);
    object["kind"] = "session";
    object["ended_at"] = run.ended_at;
    object["ended_by"] = word_of(end_words, run.ended_by);
    object["error"] = kept(run.error);
    object["transport"] = kept(run.transport);
    object["route"] = kept(run.route);
    object["frames_sent"] = run.frames_sent;
  }
  // An indent of -1 keeps the object on one line, and line feeds inside texts are escaped, so an
  // entry cannot spill into the next line. The replace handler substitutes invalid UTF-8 where the
  // default one would throw.
  return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<HistoryEntry> read_history_line(std::string_view line) {
  auto parsed = qx_remote_protocol::parse_json_bounded(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& object = *parsed;
  const auto at = count_member(object, "at");
  auto session_id = text_member(object, "session_id");
  auto name = text_member(object, "controller_name");
  auto device_id = text_member(object, "controller_device_id");
  const auto requested = word_member(object, "requested", access_words);
  const auto kind = text_member(object, "kind");
  if (!at || !session_id || !name || !device_id || !requested || !kind) return std::nullopt;
  // The empty braces only fill what for now; both branches below assign it before the entry is
  // returned.
  HistoryEntry entry{*at, std::move(*session_id), std::move(*name), std::move(*device_id), *requested, {}};
  if (*kind == "consent") {
    const auto answer = word_member(object, "answer", answer_words);
    if (!answer) return std::nullopt;
    entry.what = ConsentDecision{*answer};
    return entry;
  }
  // An unknown kind is refused, not read as a session.
  if (*kind != "session") return std::nullopt;
  auto run = read_session(object);
  if (!run) return std::nullopt;
  entry.what = std::move(*run);
  return entry;
}

}  // namespace qx_remote_client_core::store
