/*
 * Converts the handshake message between its JSON text and the few values the key exchange uses:
 * the role and the coordinates of X and Y. One table, MEMBERS, drives both directions: decoding
 * finds a member's type and destination in it, and encoding takes the names of the trailing null
 * members from it. Members that are not used are still checked for their type, so a malformed one
 * fails the whole message.
 */
#include "wire/handshake_message.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <iterator>
#include <utility>

#include "json/reader.h"
#include "json/writer.h"

namespace nubix::wire {

namespace {

// Coordinates of X and Y longer than this are refused before any conversion:
// a conforming peer writes at most 77 digits, and decimal conversion of a
// huge number would cost time quadratic in its length.
constexpr std::size_t MAX_COORDINATE_TEXT = 1024;

// The kind of value a member may hold besides null: role and integer take whole numbers, bytes
// takes a base64 string.
enum class memberType { role, integer, bytes };

// One row of the table. A null slot means that the value is checked and then dropped, or, for the
// role, stored by its own case in readMember.
struct member {
  std::string_view key;
  memberType type;
  std::optional<std::string> handshakeMessage::*slot;  // where a used coordinate goes
};

// The order matters to the encoder, which writes the first nine members by hand and the rest from
// index 9, "P", onwards. A row added or moved before "P" needs a matching change there.
constexpr member MEMBERS[] = {
    {"Role", memberType::role, nullptr},
    {"Uᵤ", memberType::integer, nullptr},
    {"Uᵥ", memberType::integer, nullptr},
    {"Vᵤ", memberType::integer, nullptr},
    {"Vᵥ", memberType::integer, nullptr},
    {"Xᵤ", memberType::integer, &handshakeMessage::xu},
    {"Xᵥ", memberType::integer, &handshakeMessage::xv},
    {"Yᵤ", memberType::integer, &handshakeMessage::yu},
    {"Yᵥ", memberType::integer, &handshakeMessage::yv},
    {"P", memberType::integer, nullptr},
    {"Pw", memberType::bytes, nullptr},
    {"Vpwᵤ", memberType::integer, nullptr},
    {"Vpwᵥ", memberType::integer, nullptr},
    {"Upwᵤ", memberType::integer, nullptr},
    {"Upwᵥ", memberType::integer, nullptr},
    {"Aα", memberType::bytes, nullptr},
    {"Aαᵤ", memberType::integer, nullptr},
    {"Aαᵥ", memberType::integer, nullptr},
    {"Zᵤ", memberType::integer, nullptr},
    {"Zᵥ", memberType::integer, nullptr},
    {"K", memberType::bytes, nullptr},
};

// The names alone, at the same indexes as MEMBERS, so that a match in KEYS leads straight to its
// row.
constexpr auto KEYS = [] {
  std::array<std::string_view, std::size(MEMBERS)> keys{};
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = MEMBERS[i].key;
  return keys;
}();

// The failures of decodeHandshakeMessage pass through here, which gives them their common prefix.
tl::unexpected<Error> invalid(std::string_view why) {
  return Fail(fmt::format("invalid handshake message: {}", why));
}

using simdjson::ondemand::json_type;

// Reads one known member's value into `out`. Unlike a record field, a null
// clears a coordinate, and a later member of the same name wins even when an
// earlier one matched its case exactly.
Result<> readMember(const member& m, json::Value& value, handshakeMessage& out) {
  json_type type;
  if (auto error = value.type().get(type)) return Fail(simdjson::error_message(error));
  // Taken before the value is read, since reading moves the parser on; the checks and error texts
  // below need it.
  std::string_view token = json::RawToken(value);
  if (type == json_type::null) {
    // The parser tells the type from the first character, so a misspelt literal such as "nul" also
    // arrives here as null.
    if (token != "null") return Fail(fmt::format("bad literal {} in \"{}\"", token, m.key));
    // A null "Role" has no slot and changes nothing: after "Role":1 and then "Role":null the role
    // is still 1, whereas a coordinate would be unset.
    if (m.slot != nullptr) (out.*m.slot).reset();
    return {};
  }
  switch (m.type) {
    case memberType::role: {
      std::string digits;
      if (!json::ReadBigInteger(value, &digits)) {
        return Fail(fmt::format("\"{}\" must be an integer, not {}", m.key, token));
      }
      long long role = 0;
      // A number can be a valid integer and still not fit: 9223372036854775808 is one more than a
      // long long holds and is refused, not cut.
      if (std::from_chars(digits.data(), digits.data() + digits.size(), role).ec != std::errc())
        return Fail(fmt::format("\"{}\" is out of range", m.key));
      out.role = role;
      return {};
    }
    case memberType::integer: {
      std::string digits;
      // For members without a slot, such as the peer's copy of U and V, the syntax is checked and
      // the digits are not collected.
      if (!json::ReadBigInteger(value, m.slot != nullptr ? &digits : nullptr)) {
        return Fail(fmt::format("\"{}\" must be null or an integer, not {}", m.key, token));
      }
      if (m.slot != nullptr) {
        if (digits.size() > MAX_COORDINATE_TEXT) return Fail(fmt::format("\"{}\" is too long", m.key));
        out.*m.slot = std::move(digits);
      }
      return {};
    }
    case memberType::bytes:
      if (type != json_type::string || !json::ReadBytes(value, nullptr)) {
        return Fail(fmt::format("\"{}\" must be null or a base64 string", m.key));
      }
      return {};
  }
  return {};
}

void writeNumber(json::Writer& w, std::string_view key, std::string_view digits) {
  w.Key(key);
  w.RawNumber(digits);
}

// An unset coordinate is written as null, as the initiator's message does for Y, which it does not
// know yet.
void writeNumber(json::Writer& w, std::string_view key, const std::optional<std::string>& digits) {
  w.Key(key);
  if (digits) {
    w.RawNumber(*digits);
  } else {
    w.Null();
  }
}

}  // namespace

std::string encodeHandshakeMessage(const handshakeMessage& message) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("Role");
  w.Int(message.role);
  writeNumber(w, "Uᵤ", POINT_U_X);
  writeNumber(w, "Uᵥ", POINT_U_Y);
  writeNumber(w, "Vᵤ", POINT_V_X);
  writeNumber(w, "Vᵥ", POINT_V_Y);
  writeNumber(w, "Xᵤ", message.xu);
  writeNumber(w, "Xᵥ", message.xv);
  writeNumber(w, "Yᵤ", message.yu);
  writeNumber(w, "Yᵥ", message.yv);
  // Index 9 is "P", the first member after the nine written above.
  for (std::size_t i = 9; i < std::size(MEMBERS); ++i) {
    w.Key(MEMBERS[i].key);
    w.Null();
  }
  w.EndObject();
  return out;
}

Result<handshakeMessage> decodeHandshakeMessage(std::string_view text) {
  // The parser reads a little beyond the end of its input, so the text is copied into a buffer
  // with padding.
  simdjson::padded_string padded(text);
  auto doc = json::Document::Parse(padded);
  if (!doc) return invalid(doc.error().Message());
  auto object = doc->Object();
  if (!object) return invalid("not a JSON object");

  handshakeMessage message;
  auto read =
      json::ForEachMember(*object, KEYS, json::Fold::unicode,
                          [&](json::FieldMatch match, std::string_view, json::Value& value) -> Result<> {
                            if (match.index == KEYS.size())
                              return {};  // unknown members are skipped whatever they hold
                            return readMember(MEMBERS[match.index], value, message);
                          });
  if (!read) return invalid(read.error().Message());
  // Asked only after the members have been walked, because the parser goes through the text on
  // demand and has not reached the end before that.
  if (!doc->AtEnd()) return invalid("content after the object");
  return message;
}

}  // namespace nubix::wire
