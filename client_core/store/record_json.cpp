/*
 * Turns a device record into JSON text and back without building a JSON document on the way.
 * Writing appends to one string reserved for the worst case. Reading runs nlohmann's SAX parser
 * over a handler that fills the record directly, where the nesting depth and the current top-level
 * member decide what each event means. A broken rule stores a fixed message and returns false,
 * which stops the parse, and that message becomes the cause of the returned error.
 */
#include "client_core/store/record_json.hpp"

#include <nlohmann/json.hpp>
#include <set>

#include "client_core/store/wipe.hpp"
#include "protocol/json_text.hpp"
#include "protocol/strict_json.hpp"

namespace qx_remote_client_core::store {

using qx_remote_protocol::Error;
using qx_remote_protocol::Result;

namespace {

constexpr const char* invalid_identity = "invalid protected device identity";

// Longest text of the fixed parts: the members' names, brackets, 32 three-digit numbers with their
// commas, and two nulls; every text byte escapes to at most six characters.
constexpr std::size_t fixed_json_size = 192;
constexpr std::size_t widest_escape = 6;

std::size_t text_size(const std::optional<std::string>& text) {
  return text ? text->size() : 0;
}

bool append_optional_text(std::string& out, const std::optional<std::string>& text) {
  if (!text) {
    out += "null";
    return true;
  }
  return qx_remote_protocol::append_json_string(out, *text);
}

// Decimal digits straight into the reserved buffer: no temporary text holds a seed byte.
void append_byte_number(std::string& out, std::uint8_t value) {
  if (value >= 100) out += static_cast<char>('0' + value / 100);
  // For 205 this line gives 20 % 10 = 0, between the 2 and the 5. A value of 7 skips both tests,
  // since JSON allows no leading zeros.
  if (value >= 10) out += static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

enum class Member { Secret, DeviceId, AcceptedLegalVersion, Unknown };

Member member_named(std::string_view name) {
  if (name == "secret") return Member::Secret;
  if (name == "device_id") return Member::DeviceId;
  if (name == "accepted_legal_version") return Member::AcceptedLegalVersion;
  return Member::Unknown;
}

// Checks the record while the parser reads it, so a repeated member is seen (a document would keep
// only the last one) and no intermediate document holds the seed. Events at depth 1 are member
// values; depth 2 inside "secret" are its elements; anything deeper belongs to unknown members.
class RecordReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit RecordReader(DeviceRecord& record) : record_(record) {}

  const char* problem() const { return problem_; }
  // In a parse that succeeded, a started array is also a full one, because `end_array` refuses any
  // other count.
  bool has_secret() const { return secret_count_ >= 0; }

  bool null() override { return text_value(std::nullopt); }
  bool boolean(bool) override { return scalar(); }
  // The parser reports negative integers here and the others through `number_unsigned`, so -1
  // inside the secret is refused by `scalar`.
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool string(string_t& value) override { return text_value(value); }

  bool number_unsigned(number_unsigned_t value) override {
    if (!in_secret()) return scalar();
    // Tested before the store: after 32 elements the count is 32, so a 33rd is refused instead of
    // being written past the end of the seed.
    if (value > 255 || secret_count_ == static_cast<int>(record_.secret.size())) return reject_secret();
    record_.secret[static_cast<std::size_t>(secret_count_++)] = static_cast<std::uint8_t>(value);
    return true;
  }

  bool start_object(std::size_t) override {
    if (depth_ == 0) return enter();
    return nested_value_allowed() && enter();
  }

  bool end_object() override {
    --depth_;
    return true;
  }

  bool key(string_t& name) override {
    // Names in nested objects must leave `member_` alone, or a "secret" inside an unknown member
    // would be taken for the record's own.
    if (depth_ != 1) return true;
    // Unknown names are remembered too, so repeating one of them also fails the record.
    if (!seen_.insert(name).second) return reject("repeated member");
    member_ = member_named(name);
    return true;
  }

  bool start_array(std::size_t) override {
    if (depth_ == 0) return reject("not a JSON object");
    if (depth_ == 1 && member_ == Member::Secret) {
      // Reached at most once, as `key` refuses a second "secret". From here the count is also the
      // index of the next byte to fill.
      secret_count_ = 0;
      return enter();
    }
    return nested_value_allowed() && enter();
  }

  bool end_array() override {
    // Catches a short array, such as 31 elements. Containers inside the secret are refused at
    // their start, so this can only be the secret's own end.
    if (in_secret() && secret_count_ != static_cast<int>(record_.secret.size())) return reject_secret();
    --depth_;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    // The parser's own text quotes the input, which may be the seed: keep it out of the error.
    if (problem_ == nullptr) problem_ = "malformed JSON";
    return false;
  }

 private:
  bool in_secret() const { return depth_ == 2 && member_ == Member::Secret; }

  bool enter() {
    if (depth_ == qx_remote_protocol::kJsonNestingLimit) {
      // The message is kept as a C string, so this constant has to stay null-terminated.
      return reject(qx_remote_protocol::kJsonNestingTooDeep.data());
    }
    ++depth_;
    return true;
  }

  // Containers are fine anywhere inside unknown members and nowhere inside known ones.
  bool nested_value_allowed() { return member_ == Member::Unknown || reject_member(); }

  bool scalar() {
    if (depth_ == 0) return reject("not a JSON object");
    if (depth_ == 1 && member_ != Member::Unknown) return reject_member();
    if (in_secret()) return reject_secret();
    return true;
  }

  // Takes strings and, as nullopt, nulls. Only "device_id" and "accepted_legal_version" directly
  // in the record store a value; the rest goes to `scalar`, which ignores it under an unknown
  // member and refuses it as or inside the secret.
  bool text_value(std::optional<std::string_view> value) {
    if (depth_ != 1 || member_ == Member::Unknown || member_ == Member::Secret) return scalar();
    auto& field = member_ == Member::DeviceId ? record_.device_id : record_.accepted_legal_version;
    if (value) {
      field.emplace(*value);
    } else {
      field.reset();
    }
    return true;
  }

  bool reject_member() {
    if (member_ == Member::Secret || in_secret()) return reject_secret();
    return reject(member_ == Member::DeviceId ? "\"device_id\" is neither a string nor null"
                                              : "\"accepted_legal_version\" is neither a string nor null");
  }
  bool reject_secret() { return reject("\"secret\" is not an array of 32 integers 0-255"); }
  // Only the pointer is kept, so a message must outlive the reader; literals and constants do, a
  // temporary string would not.
  bool reject(const char* problem) {
    problem_ = problem;
    return false;
  }

  DeviceRecord& record_;
  std::set<std::string, std::less<>> seen_;
  int depth_ = 0;
  Member member_ = Member::Unknown;
  int secret_count_ = -1;  // -1 until "secret" starts
  const char* problem_ = nullptr;
};

}  // namespace

Result<std::string> write_record_json(const DeviceRecord& record) {
  std::string json;
  // The fixed parts need at most 11 + 127 + 14 + 26 + 1 = 179 characters, and two nulls make it
  // 187, within 192; the quotes of a present text take less room than a null. A longer result
  // would reallocate and leave seed digits behind in freed memory, so a new member must raise
  // `fixed_json_size`.
  json.reserve(fixed_json_size +
               widest_escape * (text_size(record.device_id) + text_size(record.accepted_legal_version)));
  json += R"({"secret":[)";
  for (std::size_t i = 0; i < record.secret.size(); ++i) {
    if (i != 0) json += ',';
    append_byte_number(json, record.secret[i]);
  }
  json += R"(],"device_id":)";
  bool valid = append_optional_text(json, record.device_id);
  json += R"(,"accepted_legal_version":)";
  valid = valid && append_optional_text(json, record.accepted_legal_version);
  json += '}';
  if (!valid) {
    // The seed digits are already in the string at this point, so giving up has to wipe them.
    wipe(json);
    return qx_remote_protocol::fail("cannot serialize device identity", Error("text is not valid UTF-8"));
  }
  return json;
}

Result<DeviceRecord> read_record_json(std::string_view json) {
  DeviceRecord record;
  RecordReader reader(record);
  bool parsed = false;
  try {
    // The parser is strict by default, so leftover text after the object makes the parse fail.
    parsed = nlohmann::json::sax_parse(json, &reader);
  } catch (const nlohmann::json::exception&) {
    parsed = false;
  }
  // An input of {} parses without a problem, so the missing seed is caught here. Absent texts are
  // accepted and keep the values of a fresh record.
  if (parsed && !reader.has_secret())
    return qx_remote_protocol::fail(invalid_identity, Error("missing \"secret\""));
  if (!parsed) {
    return qx_remote_protocol::fail(invalid_identity,
                                    Error(reader.problem() != nullptr ? reader.problem() : "malformed JSON"));
  }
  return record;
}

}  // namespace qx_remote_client_core::store
