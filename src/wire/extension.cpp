/*
 * Builds and parses the JSON announcement that opens a link between members. Encoding writes a
 * fixed set of features with their versions; decoding walks three nested objects, each with its
 * own key table, and gathers the values in one wireFeatures whose fields stay 0 or empty for keys
 * that are missing.
 */
#include "wire/extension.h"

#include "json/reader.h"
#include "json/writer.h"
#include "utils/wire_mode.h"

namespace nubix::wire {
namespace {

constexpr std::string_view kAnnouncementKeys[] = {"type", "nubix"};
constexpr std::string_view kExtensionKeys[] = {"version", "features", "proof", "member"};
// The position of a key here is the field number DecodeAnnouncement uses, so this order must match
// its versions array.
constexpr std::string_view kFeatureKeys[] = {"blocks", "confirm", "seq", "paths", "digests", "news"};

}  // namespace

bool WireExtensions() { return utils::WireExtensions(); }

std::string EncodeAnnouncement(std::string_view proof, std::string_view member) {
  std::string out;
  json::Writer w(out);
  w.BeginObject();
  w.Key("type");
  w.String(TypeNubix);
  w.Key("nubix");
  w.BeginObject();
  w.Key("version");
  w.Int(ANNOUNCEMENT_VERSION);
  w.Key("features");
  w.BeginObject();
  w.Key("blocks");
  w.Int(BLOCKS_VERSION);
  w.Key("confirm");
  w.Int(CONFIRM_VERSION);
  w.Key("seq");
  w.Int(SEQ_VERSION);
  w.Key("paths");
  w.Int(PATHS_VERSION);
  w.Key("digests");
  w.Int(DIGESTS_VERSION);
  w.Key("news");
  w.Int(NEWS_VERSION);
  w.EndObject();
  w.Key("proof");
  w.String(proof);
  w.Key("member");
  w.String(member);
  w.EndObject();
  w.EndObject();
  return out;
}

Result<wireFeatures> DecodeAnnouncement(simdjson::padded_string_view text) {
  wireFeatures f;
  // Held apart from the result until the whole text is read, because "version" may come after
  // "member".
  std::string member;
  auto readFeatures = [&](json::Value& v) {
    return json::DecodeObject(v, kFeatureKeys, [&](size_t field, json::Value& fv, bool assign) {
      std::int64_t* versions[] = {&f.blocks, &f.confirm, &f.seq, &f.paths, &f.digests, &f.news};
      // With assign false the value is still read as an integer, but no field receives it.
      return json::ReadInt64(fv, assign ? versions[field] : nullptr);
    });
  };
  auto readExtension = [&](json::Value& v) {
    return json::DecodeObject(v, kExtensionKeys, [&](size_t field, json::Value& fv, bool assign) {
      // Field numbers follow kExtensionKeys: 0 is "version", 2 "proof", 3 "member"; what is left,
      // 1, is "features".
      if (field == 0) return json::ReadInt64(fv, assign ? &f.version : nullptr);
      if (field == 2) return json::ReadString(fv, assign ? &f.proof : nullptr);
      if (field == 3) return json::ReadString(fv, assign ? &member : nullptr);
      if (!assign) return json::SkipValue(fv);
      return readFeatures(fv);
    });
  };
  auto r = json::DecodeDocument(text, kAnnouncementKeys, [&](size_t field, json::Value& v, bool assign) {
    // The value of "type" is not looked at here; the caller picks the announcement out by its type
    // beforehand.
    if (field == 0 || !assign) return json::SkipValue(v);
    return readExtension(v);
  });
  if (!r) return Fail(r.error());
  // Keys may come in any order: the version says whether "member" counts.
  if (f.version >= 2 && member.size() <= MAX_MEMBER_LABEL) f.member = std::move(member);
  return f;
}

}  // namespace nubix::wire
