#include "swarm/handshake_message.h"

#include <simdjson.h>

#include <charconv>
#include <iterator>

namespace nubix::swarm {

namespace {

// Coordinates of X and Y longer than this are refused before any conversion:
// a conforming peer writes at most 77 digits, and decimal conversion of a
// huge number would cost time quadratic in its length.
constexpr std::size_t MAX_COORDINATE_TEXT = 1024;

// How a value is checked: role must fit a long long, integer may have more digits than any
// built-in type, and bytes is a base64 string. Null is accepted for each of them before the type
// is looked at.
enum class memberType { role, integer, bytes };

struct member {
  std::string_view key;
  memberType type;
  std::optional<std::string> handshakeMessage::*slot;  // where a used coordinate goes
};

const member MEMBERS[] = {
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

tl::unexpected<Error> invalid(std::string_view why) {
  return Fail(fmt::format("invalid handshake message: {}", why));
}

// Next code point of valid UTF-8 (the parser has checked the encoding).
char32_t nextCodePoint(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
  char32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
  for (int k = 1; k <= extra && i + k < s.size(); ++k) cp = (cp << 6) | (byte(i + k) & 0x3F);
  i += 1 + extra;
  return cp;
}

// Simple case folding for the letters that occur in member names.
char32_t fold(char32_t cp) {
  if (cp >= U'A' && cp <= U'Z') return cp + 32;
  if (cp >= 0x391 && cp <= 0x3A9 && cp != 0x3A2) return cp + 32;  // Greek capitals
  if (cp == 0x212A) return U'k';                                  // Kelvin sign
  if (cp == 0x17F) return U's';                                   // long s
  return cp;
}

bool sameName(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (fold(nextCodePoint(a, i)) != fold(nextCodePoint(b, j))) return false;
  }
  return i == a.size() && j == b.size();
}

const member* findMember(std::string_view key) {
  for (const member& m : MEMBERS) {
    if (m.key == key) return &m;
  }
  for (const member& m : MEMBERS) {
    if (sameName(m.key, key)) return &m;
  }
  return nullptr;
}

std::string_view trimmed(std::string_view token) {
  while (!token.empty() &&
         (token.back() == ' ' || token.back() == '\t' || token.back() == '\n' || token.back() == '\r')) {
    token.remove_suffix(1);
  }
  return token;
}

// JSON number syntax restricted to integers: -?(0|[1-9][0-9]*).
bool isIntegerToken(std::string_view t) {
  std::size_t i = t.starts_with('-') ? 1 : 0;
  if (i == t.size()) return false;
  if (t[i] == '0') return i + 1 == t.size();
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
  }
  return true;
}

// Standard base64 with padding; line breaks are skipped.
bool isBase64(std::string_view s) {
  std::string clean;
  for (char c : s) {
    if (c != '\r' && c != '\n') clean.push_back(c);
  }
  if (clean.size() % 4 != 0) return false;
  std::size_t pad = 0;
  while (pad < 2 && pad < clean.size() && clean[clean.size() - 1 - pad] == '=') ++pad;
  for (std::size_t i = 0; i + pad < clean.size(); ++i) {
    char c = clean[i];
    bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!ok) return false;
  }
  return true;
}

using simdjson::ondemand::json_type;

// Reads one known member's value into `out`.
Result<> readMember(const member& m, simdjson::ondemand::value value, handshakeMessage& out) {
  json_type type;
  if (auto error = value.type().get(type)) return invalid(simdjson::error_message(error));
  std::string_view token = trimmed(value.raw_json_token());
  if (type == json_type::null) {
    if (token != "null") return invalid(fmt::format("bad literal {} in \"{}\"", token, m.key));
    if (m.slot != nullptr) (out.*m.slot).reset();
    return {};
  }
  switch (m.type) {
    case memberType::role: {
      long long role = 0;
      auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), role);
      if (type != json_type::number || !isIntegerToken(token) || ec == std::errc::invalid_argument ||
          end != token.data() + token.size()) {
        return invalid(fmt::format("\"{}\" must be an integer, not {}", m.key, token));
      }
      if (ec == std::errc::result_out_of_range) return invalid(fmt::format("\"{}\" is out of range", m.key));
      out.role = role;
      return {};
    }
    case memberType::integer:
      if (type != json_type::number || !isIntegerToken(token)) {
        return invalid(fmt::format("\"{}\" must be null or an integer, not {}", m.key, token));
      }
      if (m.slot != nullptr) {
        if (token.size() > MAX_COORDINATE_TEXT) return invalid(fmt::format("\"{}\" is too long", m.key));
        out.*m.slot = std::string(token);
      }
      return {};
    case memberType::bytes: {
      std::string_view text;
      if (type != json_type::string || value.get_string().get(text) != simdjson::SUCCESS || !isBase64(text)) {
        return invalid(fmt::format("\"{}\" must be null or a base64 string", m.key));
      }
      return {};
    }
  }
  return {};
}

void appendMember(std::string& out, std::string_view key, std::string_view value) {
  out += ",\"";
  out += key;
  out += "\":";
  out += value;
}

}  // namespace

std::string encodeHandshakeMessage(const handshakeMessage& message) {
  auto orNull = [](const std::optional<std::string>& v) -> std::string_view {
    return v ? std::string_view(*v) : std::string_view("null");
  };
  std::string out = "{\"Role\":" + std::to_string(message.role);
  appendMember(out, "Uᵤ", POINT_U_X);
  appendMember(out, "Uᵥ", POINT_U_Y);
  appendMember(out, "Vᵤ", POINT_V_X);
  appendMember(out, "Vᵥ", POINT_V_Y);
  appendMember(out, "Xᵤ", orNull(message.xu));
  appendMember(out, "Xᵥ", orNull(message.xv));
  appendMember(out, "Yᵤ", orNull(message.yu));
  appendMember(out, "Yᵥ", orNull(message.yv));
  for (std::size_t i = 9; i < std::size(MEMBERS); ++i) appendMember(out, MEMBERS[i].key, "null");
  out += '}';
  return out;
}

Result<handshakeMessage> decodeHandshakeMessage(std::string_view text) {
  simdjson::padded_string padded(text);
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document doc;
  if (auto error = parser.iterate(padded).get(doc)) return invalid(simdjson::error_message(error));
  simdjson::ondemand::object object;
  if (doc.get_object().get(object) != simdjson::SUCCESS) return invalid("not a JSON object");

  handshakeMessage message;
  for (auto field : object) {
    std::string_view key;
    if (auto error = field.unescaped_key().get(key)) return invalid(simdjson::error_message(error));
    const member* m = findMember(key);
    if (m == nullptr) continue;  // unknown members are skipped whatever they hold
    simdjson::ondemand::value value;
    if (auto error = field.value().get(value)) return invalid(simdjson::error_message(error));
    if (auto read = readMember(*m, value, message); !read) return tl::unexpected(std::move(read).error());
  }
  if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) return invalid("content after the object");
  return message;
}

}  // namespace nubix::swarm
