#pragma once
// Decoding helpers on simdjson's on-demand API. The record decoders
// (DecodeDocument, DecodeObject) read by these rules:
// - the text is exactly one JSON value, an object or null (null decodes to an
//   empty record); text after it is an error;
// - member names match field names without regard to ASCII letter case, and a
//   member whose name matches exactly wins over one that only matches so;
// - members that match no field are ignored (but must still be valid JSON);
// - null leaves a field as it is (empty in a fresh record);
// - a value of the wrong JSON type fails; integers take only numbers without
//   fraction or exponent within the signed 64-bit range; bytes are padded
//   standard base64 strings.
//
// A record decoder lists its field names and handles one field at a time:
//
//   constexpr std::string_view kKeys[] = {"id", "addr"};
//   auto r = json::DecodeDocument(json::PadInPlace(text), kKeys,
//       [&](size_t field, json::Value& v, bool assign) -> Result<void> {
//         switch (field) {
//           case 0: return json::ReadString(v, assign ? &p.ID : nullptr);
//           default: return json::ReadString(v, assign ? &p.Addr : nullptr);
//         }
//       });
//
// `assign` is false for a case-folded match of a field that an exact match has
// already set: the value is then checked but dropped (the readers take a null
// target for that). Errors name the member path: `field "files": element 0:
// field "size": want an integer, got string`; DecodeDocument puts "json: " in
// front.
//
// A reader with rules of its own (the handshake message: Unicode case folding,
// every member taken in turn) builds on Document, ForEachMember and the field
// readers instead.

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "error/error.h"

namespace nubix::json {

using Value = simdjson::ondemand::value;
using Names = std::span<const std::string_view>;

enum class KeyMatch { none, folded, exact };

// Which letters count as equal apart from their case when names are matched.
enum class Fold {
  ascii,  // A to Z with a to z, nothing else
  // Unicode simple case folding, one code point at a time. It covers the ASCII
  // and the Greek letters alpha to omega with everything that folds into them
  // (Kelvin sign, long s, final sigma, the Greek symbol forms, ...): exact for
  // names written in those letters. Other letters match only themselves.
  unicode,
};

// How member name `key` matches field name `name`.
KeyMatch MatchKey(std::string_view key, std::string_view name, Fold fold = Fold::ascii);

struct FieldMatch {
  size_t index;  // the field's index, or the number of fields for none
  bool exact;
};

// The field that member name `key` names: the field it matches exactly, else
// the first one it matches with folding.
FieldMatch FindField(std::string_view key, Names names, Fold fold);

// The text of a scalar value as written, without the white space after it.
std::string_view RawToken(Value& v);

// A view of `text` for the parser that uses the string's spare capacity as the
// parser's padding; when the capacity is short, it is grown first (one copy).
simdjson::padded_string_view PadInPlace(std::string& text);

// Field readers. Each accepts null (and then leaves the target alone) and
// stores into `out` unless it is null.
Result<void> ReadString(Value& v, std::string* out);
Result<void> ReadInt64(Value& v, int64_t* out);
// An integer of any size, kept as its decimal text (an optional minus sign,
// then digits without leading zeros).
Result<void> ReadBigInteger(Value& v, std::string* out);
// Base64 text decoded straight into `out`, without a copy of the text when it
// holds no escapes.
Result<void> ReadBytes(Value& v, std::string* out);
// Checks that a value is well-formed JSON without keeping it.
Result<void> SkipValue(Value& v);

// Texts longer than this are parsed by a parser of their own, dropped right
// after, so that one huge message (a manifest near the frame limit) does not
// leave a thread's parser holding several times its size for good. Every
// message of normal traffic, a full chunk message included, stays below it.
inline constexpr size_t LARGE_DOCUMENT = 4 * 1024 * 1024;

// One parsed text. The parser is per thread (one of its own for a large
// text), so a thread holds one Document at a time.
class Document {
 public:
  static Result<Document> Parse(simdjson::padded_string_view text);
  Result<simdjson::ondemand::json_type> Type();
  Result<simdjson::ondemand::object> Object();
  // Whether nothing but white space follows the top-level value read so far.
  bool AtEnd();

 private:
  std::unique_ptr<simdjson::ondemand::parser> own_;
  simdjson::ondemand::document doc_;
};

namespace internal {
simdjson::ondemand::parser& threadParser();
bool isNullDocument(std::string_view text);
Error jsonError(simdjson::error_code code);
Error typeError(std::string_view want, Value& v);
Error wrapField(std::string_view name, Error cause);
Error wrapElement(size_t index, Error cause);
}  // namespace internal

// Walks the members of `obj` in text order:
// `onMember(FieldMatch match, std::string_view key, Value& v) -> Result<void>`,
// called for every member, those that match no field included. Parser errors
// come back as the parser's text.
template <class F>
Result<void> ForEachMember(simdjson::ondemand::object& obj, Names names, Fold fold, F&& onMember) {
  for (auto member : obj) {
    simdjson::ondemand::field field;
    if (auto e = std::move(member).get(field)) return tl::unexpected(internal::jsonError(e));
    std::string_view key;
    if (auto e = field.unescaped_key().get(key)) return tl::unexpected(internal::jsonError(e));
    Value v = field.value();
    if (auto r = onMember(FindField(key, names, fold), key, v); !r) return r;
  }
  return {};
}

namespace internal {
template <class F>
Result<void> decodeFields(simdjson::ondemand::object& obj, Names names, Fold fold, F& onField) {
  uint64_t exactSeen = 0;  // fields set by an exact-case member
  return ForEachMember(obj, names, fold,
                       [&](FieldMatch match, std::string_view key, Value& v) -> Result<void> {
                         if (match.index == names.size()) {
                           if (auto r = SkipValue(v); !r) return tl::unexpected(wrapField(key, r.error()));
                           return {};
                         }
                         bool null = false;
                         if (auto e = v.is_null().get(null)) return tl::unexpected(jsonError(e));
                         if (null) return {};
                         uint64_t bit = uint64_t{1} << (match.index % 64);
                         bool assign = match.exact || (exactSeen & bit) == 0;
                         if (match.exact) exactSeen |= bit;
                         if (auto r = onField(match.index, v, assign); !r) {
                           return tl::unexpected(wrapField(names[match.index], r.error()));
                         }
                         return {};
                       });
}
}  // namespace internal

// Decodes a nested object field by field; null leaves the record alone.
// `onField(size_t field, Value& v, bool assign) -> Result<void>`.
template <class F>
Result<void> DecodeObject(Value& v, Names names, F&& onField) {
  bool null = false;
  if (auto e = v.is_null().get(null)) return tl::unexpected(internal::jsonError(e));
  if (null) return {};
  simdjson::ondemand::object obj;
  if (v.get_object().get(obj)) return tl::unexpected(internal::typeError("an object", v));
  return internal::decodeFields(obj, names, Fold::ascii, onField);
}

// Decodes each element of an array: `onElement(Value& v) -> Result<void>`.
template <class F>
Result<void> ReadArray(Value& v, F&& onElement) {
  simdjson::ondemand::array arr;
  if (v.get_array().get(arr)) return tl::unexpected(internal::typeError("an array", v));
  size_t index = 0;
  for (auto element : arr) {
    Value ev;
    if (auto e = std::move(element).get(ev)) return tl::unexpected(internal::jsonError(e));
    if (auto r = onElement(ev); !r) return tl::unexpected(internal::wrapElement(index, r.error()));
    ++index;
  }
  return {};
}

// Decodes a whole text: one object (handed to `onField` as in DecodeObject)
// or null. The parser is per thread, so `onField` must not decode another
// document itself.
template <class F>
Result<void> DecodeDocument(simdjson::padded_string_view text, Names names, F&& onField) {
  if (internal::isNullDocument(text)) return {};
  auto doc = Document::Parse(text);
  if (!doc) return Fail(Error::Wrap("json: ", std::move(doc).error()));
  auto type = doc->Type();
  if (!type) return Fail(Error::Wrap("json: ", std::move(type).error()));
  if (*type != simdjson::ondemand::json_type::object) return Fail("json: the text is not one object or null");
  auto obj = doc->Object();
  if (!obj) return Fail(Error::Wrap("json: ", std::move(obj).error()));
  if (auto r = internal::decodeFields(*obj, names, Fold::ascii, onField); !r) {
    return Fail(Error::Wrap("json: ", r.error()));
  }
  if (!doc->AtEnd()) return Fail("json: text after the top-level value");
  return {};
}

}  // namespace nubix::json
