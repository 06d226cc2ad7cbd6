/*
 * Reads typed values out of simdjson's on-demand documents and turns parser codes and type
 * mismatches into Error values. Text is padded and parsed into a Document, whose values then go
 * through the Read functions: a JSON null leaves the target as it was, and a null target pointer
 * means check without storing. The on-demand parser checks a value only when it is visited, so
 * number tokens are tested here against the grammar, and SkipValue walks unwanted values to bring
 * out their errors. Small documents share one parser per thread, so such a document must be
 * finished before the same thread parses the next.
 */
#include "json/reader.h"

#include <fmt/format.h>

#include <charconv>

#include "json/base64.h"

namespace nubix::json {
namespace {

using simdjson::ondemand::json_type;

// Just the four characters JSON allows as white space; std::isspace would also accept vertical tab
// and form feed.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimRight(std::string_view s) {
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Consumes -?(0|[1-9][0-9]*) from the front of `s`.
bool takeInteger(std::string_view& s) {
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  if (i >= s.size() || !isDigit(s[i])) return false;
  // A leading zero ends the integer: "012" leaves "12" behind, which the callers then reject
  // because the rest is not empty.
  if (s[i] == '0') {
    ++i;
  } else {
    while (i < s.size() && isDigit(s[i])) ++i;
  }
  s.remove_prefix(i);
  return true;
}

bool takeDigits(std::string_view& s) {
  size_t i = 0;
  while (i < s.size() && isDigit(s[i])) ++i;
  s.remove_prefix(i);
  return i > 0;
}

// `s` is a copy of the view, so the caller's stays whole. "-0" passes, but "1.0" and "1e3" fail
// although their values are whole.
bool isInteger(std::string_view s) { return takeInteger(s) && s.empty(); }

// Takes the parts off the front in turn: "-1.5e+3" shrinks to ".5e+3", then "e+3", then nothing.
// "1." and "1e" fail because takeDigits wants at least one digit.
bool isNumber(std::string_view s) {
  if (!takeInteger(s)) return false;
  if (!s.empty() && s[0] == '.') {
    s.remove_prefix(1);
    if (!takeDigits(s)) return false;
  }
  if (!s.empty() && (s[0] == 'e' || s[0] == 'E')) {
    s.remove_prefix(1);
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
    if (!takeDigits(s)) return false;
  }
  return s.empty();
}

std::string_view typeName(json_type t) {
  switch (t) {
    case json_type::array:
      return "array";
    case json_type::object:
      return "object";
    case json_type::number:
      return "number";
    case json_type::string:
      return "string";
    case json_type::boolean:
      return "boolean";
    case json_type::null:
      return "null";
  }
  return "unknown";
}

// Cuts long tokens for error texts.
std::string_view excerpt(std::string_view s) { return s.size() > 40 ? s.substr(0, 40) : s; }

// The text of a number value, checked against the JSON number grammar.
Result<std::string_view> numberToken(Value& v, std::string_view want) {
  json_type t;
  if (auto e = v.type().get(t)) return tl::unexpected(internal::jsonError(e));
  if (t != json_type::number) return tl::unexpected(internal::typeError(want, v));
  std::string_view raw = RawToken(v);
  // The grammar test comes first so that "01" is reported as invalid and "1.5" as not an integer.
  if (!isNumber(raw)) return Fail(fmt::format("invalid number {}", excerpt(raw)));
  if (!isInteger(raw)) return Fail(fmt::format("number {} is not an integer", excerpt(raw)));
  // The view points into the document's text and must not outlive it.
  return raw;
}

Result<bool> isNullValue(Value& v) {
  bool null = false;
  if (auto e = v.is_null().get(null)) return tl::unexpected(internal::jsonError(e));
  return null;
}

// Makes room for the longest possible result, then cuts to what was written: "QQ==" reserves 3
// bytes and keeps 1. After a failure `out` is left at the larger size with unspecified content.
Result<void> decodeBase64Into(std::string_view text, std::string& out) {
  out.resize(Base64DecodedMaxLen(text.size()));
  auto n = Base64Decode(text, out.data());
  if (!n) return tl::unexpected(n.error());
  out.resize(*n);
  return {};
}

// Next code point of `s` at `i`, which moves past it; the text is valid UTF-8
// (the parser has checked it), a cut sequence ends the text.
char32_t nextCodePoint(std::string_view s, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
  // The mask strips the length marker from the lead byte. For CE A9, extra is 1 and the mask 0x1F,
  // leaving 0x0E; the next byte adds 0x29, giving 0x3A9, capital omega.
  char32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
  for (int k = 1; k <= extra && i + k < s.size(); ++k) cp = (cp << 6) | (byte(i + k) & 0x3F);
  i += 1 + extra;
  return cp;
}

// Simple case folding of the letters that Fold::unicode covers.
char32_t foldCodePoint(char32_t cp) {
  if (cp >= U'A' && cp <= U'Z') return cp + 32;
  // These capitals lie 32 below their small letters. 0x3A2 is unassigned, and adding 32 would give
  // the final sigma, which itself folds to 0x3C3.
  if (cp >= 0x391 && cp <= 0x3A9 && cp != 0x3A2) return cp + 32;  // Greek capitals
  switch (cp) {
    case 0x212A:  // Kelvin sign
      return U'k';
    case 0x17F:  // long s
      return U's';
    case 0xB5:  // micro sign
      return 0x3BC;
    case 0x3C2:  // final sigma
      return 0x3C3;
    case 0x3D0:  // beta symbol
      return 0x3B2;
    case 0x3D1:  // theta symbol
    case 0x3F4:  // capital theta symbol
      return 0x3B8;
    case 0x3D5:  // phi symbol
      return 0x3C6;
    case 0x3D6:  // pi symbol
      return 0x3C0;
    case 0x3F0:  // kappa symbol
      return 0x3BA;
    case 0x3F1:  // rho symbol
      return 0x3C1;
    case 0x3F5:  // lunate epsilon symbol
      return 0x3B5;
    case 0x345:   // combining ypogegrammeni
    case 0x1FBE:  // prosgegrammeni
      return 0x3B9;
    case 0x2126:  // ohm sign
      return 0x3C9;
  }
  return cp;
}

// Byte lengths cannot be compared up front, since folding may change them: the Kelvin sign takes
// three bytes but equals the one-byte "k".
bool sameUnicodeFolded(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (foldCodePoint(nextCodePoint(a, i)) != foldCodePoint(nextCodePoint(b, j))) return false;
  }
  // Both texts must end together; otherwise one is merely a prefix of the other.
  return i == a.size() && j == b.size();
}

bool sameAsciiFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

namespace internal {

// Reusing one parser keeps its buffers between documents. Each new iterate() on it invalidates the
// document before, along with the strings unescaped for it.
simdjson::ondemand::parser& threadParser() {
  thread_local simdjson::ondemand::parser parser;
  return parser;
}

// True only if the whole text is the literal null, with optional white space around it; empty or
// blank text gives false.
bool isNullDocument(std::string_view text) {
  size_t b = 0;
  while (b < text.size() && isSpace(text[b])) ++b;
  return trimRight(text.substr(b)) == "null";
}

Error jsonError(simdjson::error_code code) { return Error(simdjson::error_message(code)); }

// Asks the value for its type again, so it must be called before the value is consumed.
Error typeError(std::string_view want, Value& v) {
  json_type t;
  if (v.type().get(t)) return Error(fmt::format("want {}, got invalid JSON", want));
  return Error(fmt::format("want {}, got {}", want, typeName(t)));
}

// Wrapping from the innermost value outwards builds a path such as: field "a": element 2: want a
// string, got number.
Error wrapField(std::string_view name, Error cause) {
  return Error::Wrap(fmt::format("field \"{}\": ", name), std::move(cause));
}

Error wrapElement(size_t index, Error cause) {
  return Error::Wrap(fmt::format("element {}: ", index), std::move(cause));
}

}  // namespace internal

KeyMatch MatchKey(std::string_view key, std::string_view name, Fold fold) {
  if (key == name) return KeyMatch::exact;
  bool same = fold == Fold::ascii ? sameAsciiFolded(key, name) : sameUnicodeFolded(key, name);
  return same ? KeyMatch::folded : KeyMatch::none;
}

// An index of names.size() means no match. The first folded match is only remembered, because a
// later exact one wins: with names "ID" and "id", the key "id" gives index 1, while "Id" gives
// index 0, not exact.
FieldMatch FindField(std::string_view key, Names names, Fold fold) {
  FieldMatch match{names.size(), false};
  for (size_t i = 0; i < names.size(); ++i) {
    KeyMatch m = MatchKey(key, names[i], fold);
    if (m == KeyMatch::exact) return {i, true};
    if (m == KeyMatch::folded && match.index == names.size()) match.index = i;
  }
  return match;
}

// simdjson's raw token runs up to the start of the next one, so white space behind the value has
// to be cut off.
std::string_view RawToken(Value& v) { return trimRight(v.raw_json_token()); }

Result<Document> Document::Parse(simdjson::padded_string_view text) {
  Document d;
  // A separate parser keeps the thread's shared one from growing to this size and holding the
  // memory. It lives on the heap, so the document's pointer to it stays valid when `d` is moved.
  if (text.length() > LARGE_DOCUMENT) d.own_ = std::make_unique<simdjson::ondemand::parser>();
  auto& parser = d.own_ ? *d.own_ : internal::threadParser();
  // Success here does not mean the text is valid JSON throughout; errors inside values appear when
  // those are read.
  if (auto e = parser.iterate(text).get(d.doc_)) return tl::unexpected(internal::jsonError(e));
  return d;
}

Result<simdjson::ondemand::json_type> Document::Type() {
  json_type type;
  if (auto e = doc_.type().get(type)) return tl::unexpected(internal::jsonError(e));
  return type;
}

Result<simdjson::ondemand::object> Document::Object() {
  simdjson::ondemand::object obj;
  if (auto e = doc_.get_object().get(obj)) return tl::unexpected(internal::jsonError(e));
  return obj;
}

// Meaningful once the root value has been consumed: the parser then has no token left and reports
// OUT_OF_BOUNDS. Anything behind the root gives false.
bool Document::AtEnd() { return doc_.current_location().error() == simdjson::OUT_OF_BOUNDS; }

simdjson::padded_string_view PadInPlace(std::string& text) {
  if (text.capacity() - text.size() < simdjson::SIMDJSON_PADDING) {
    // This may move the text, so views taken earlier become invalid. The string must also stay
    // unchanged while the returned view or a document parsed from it is in use.
    text.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  }
  return simdjson::padded_string_view(text.data(), text.size(), text.capacity());
}

Result<void> ReadString(Value& v, std::string* out) {
  auto null = isNullValue(v);
  if (!null) return tl::unexpected(null.error());
  if (*null) return {};
  std::string_view s;
  if (auto e = v.get_string().get(s)) {
    // A mismatch does not consume the value, so typeError can still name its type.
    if (e == simdjson::INCORRECT_TYPE) return tl::unexpected(internal::typeError("a string", v));
    return tl::unexpected(internal::jsonError(e));
  }
  // The view lies in the parser's string buffer, which the next document overwrites, hence the
  // copy.
  if (out) out->assign(s);
  return {};
}

Result<void> ReadInt64(Value& v, int64_t* out) {
  auto null = isNullValue(v);
  if (!null) return tl::unexpected(null.error());
  if (*null) return {};
  auto raw = numberToken(v, "an integer");
  if (!raw) return tl::unexpected(raw.error());
  int64_t value = 0;
  auto [end, ec] = std::from_chars(raw->data(), raw->data() + raw->size(), value);
  // The grammar has been checked, so what remains to fail is the range: 9223372036854775808 is one
  // too many. `*out` is then unchanged.
  if (ec != std::errc() || end != raw->data() + raw->size()) {
    return Fail(fmt::format("number {} is out of the range of a 64-bit integer", excerpt(*raw)));
  }
  if (out) *out = value;
  return {};
}

// Keeps the digits as text, so there is no limit on size and "-0" stays "-0".
Result<void> ReadBigInteger(Value& v, std::string* out) {
  auto null = isNullValue(v);
  if (!null) return tl::unexpected(null.error());
  if (*null) return {};
  auto raw = numberToken(v, "an integer");
  if (!raw) return tl::unexpected(raw.error());
  if (out) out->assign(*raw);
  return {};
}

Result<void> ReadBytes(Value& v, std::string* out) {
  auto null = isNullValue(v);
  if (!null) return tl::unexpected(null.error());
  if (*null) return {};
  json_type t;
  if (auto e = v.type().get(t)) return tl::unexpected(internal::jsonError(e));
  if (t != json_type::string) return tl::unexpected(internal::typeError("a base64 string", v));
  // Without a target the text is still decoded, into a scratch string, so bad base64 fails either
  // way. A failure may overwrite `*out`, unlike in the other Read functions.
  std::string scratch;
  std::string& target = out ? *out : scratch;
  // The token runs from the opening quote to the closing one (plus any white
  // space); the parser has checked where the string ends.
  std::string_view raw = RawToken(v);
  // Tries the raw text first, which saves unescaping it. An escape cannot be decoded by mistake,
  // because the backslash is not in the base64 alphabet.
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
    std::string_view text = raw.substr(1, raw.size() - 2);
    auto direct = decodeBase64Into(text, target);
    if (direct) return {};
    // With no backslash the unescaped text would be the same, so this error is final.
    if (text.find('\\') == std::string_view::npos) return direct;
  }
  // Escapes ("\/", "\n", "\u0041"...): decode the unescaped form instead.
  std::string_view unescaped;
  // Taking the raw token did not consume the value, so it can still be read as a string.
  if (auto e = v.get_string().get(unescaped)) return tl::unexpected(internal::jsonError(e));
  return decodeBase64Into(unescaped, target);
}

namespace {

// Nesting that SkipValue follows before it gives up, so that a hostile text
// cannot exhaust the stack; it stays below the parser's own limit of 1024
// levels, enclosing records included. Errors inside a skipped value carry no
// path: the member that holds it is named by the caller.
constexpr int kMaxDepth = 1000;

Result<void> skipValue(Value& v, int depth) {
  // The outermost value has depth 1 and a scalar counts as a level too: 1000 nested arrays pass if
  // the innermost is empty, but fail if it holds a number.
  if (depth > kMaxDepth) return Fail(fmt::format("nesting deeper than {} levels", kMaxDepth));
  json_type t;
  if (auto e = v.type().get(t)) return tl::unexpected(internal::jsonError(e));
  switch (t) {
    case json_type::object: {
      simdjson::ondemand::object obj;
      if (auto e = v.get_object().get(obj)) return tl::unexpected(internal::jsonError(e));
      for (auto member : obj) {
        simdjson::ondemand::field field;
        if (auto e = std::move(member).get(field)) return tl::unexpected(internal::jsonError(e));
        std::string_view key;
        // The key is unescaped only to have its escapes checked.
        if (auto e = field.unescaped_key().get(key)) return tl::unexpected(internal::jsonError(e));
        Value fv = field.value();
        if (auto r = skipValue(fv, depth + 1); !r) return r;
      }
      return {};
    }
    case json_type::array: {
      simdjson::ondemand::array arr;
      if (auto e = v.get_array().get(arr)) return tl::unexpected(internal::jsonError(e));
      for (auto element : arr) {
        Value ev;
        if (auto e = std::move(element).get(ev)) return tl::unexpected(internal::jsonError(e));
        if (auto r = skipValue(ev, depth + 1); !r) return r;
      }
      return {};
    }
    case json_type::string: {
      std::string_view s;
      // Unescaping is what detects a bad escape; the text itself is dropped.
      if (auto e = v.get_string().get(s)) return tl::unexpected(internal::jsonError(e));
      return {};
    }
    case json_type::number: {
      std::string_view raw = RawToken(v);
      // Only the grammar counts here, so 1e999 passes although no double can hold it.
      if (!isNumber(raw)) return Fail(fmt::format("invalid number {}", excerpt(raw)));
      return {};
    }
    case json_type::boolean: {
      bool b;
      // The type comes from the first character alone, so a misspelt "trux" arrives here and fails
      // in get_bool.
      if (auto e = v.get_bool().get(b)) return tl::unexpected(internal::jsonError(e));
      return {};
    }
    case json_type::null: {
      auto null = isNullValue(v);
      if (!null) return tl::unexpected(null.error());
      // Likewise "nul" is typed as null by its first letter; this catches it if is_null answers
      // false rather than with an error.
      if (!*null) return Fail(fmt::format("invalid literal {}", excerpt(RawToken(v))));
      return {};
    }
  }
  return {};
}

}  // namespace

Result<void> SkipValue(Value& v) { return skipValue(v, 1); }

}  // namespace nubix::json
