/*
 * Encodes and decodes the message that names one member, the same for an ask and a signal, since
 * only the direction differs. The type and version are checked after parsing, so key order does
 * not matter.
 */
#include "tcp/reach_punch.h"

#include <simdjson.h>

#include "json/reader.h"
#include "json/writer.h"
#include "tcp/reach.h"

namespace nubix::tcp {
namespace {
constexpr std::string_view kPunchTopKeys[] = {"type", REACH_KEY};
constexpr std::string_view kPunchKeys[] = {"version", "peer"};
// Longer than any member id a relay takes in a join.
constexpr std::size_t MAX_PUNCH_PEER_ID = 256;
}  // namespace

std::string EncodePunch(std::string_view peer) {
  std::string body;
  json::Writer w(body);
  w.BeginObject();
  w.Key("type");
  w.String(PUNCH_TYPE);
  w.Key(REACH_KEY);
  w.BeginObject();
  w.Key("version");
  w.Int(REACH_VERSION);
  w.Key("peer");
  w.String(peer);
  w.EndObject();
  w.EndObject();
  return body;
}

// The outer Result fails for a body that cannot be parsed; the inner optional is empty for a
// readable message of another kind, so callers must test both.
Result<std::optional<std::string>> DecodePunch(std::string_view body) {
  simdjson::padded_string text(body);
  std::string type, peer;
  std::int64_t version = 0;
  auto r = json::DecodeDocument(
      text, kPunchTopKeys, [&](size_t field, json::Value& v, bool assign) -> Result<void> {
        if (field == 0) return json::ReadString(v, assign ? &type : nullptr);
        return json::DecodeObject(v, kPunchKeys, [&](size_t f, json::Value& fv, bool a) -> Result<void> {
          // The inner flag alone is not enough: within an outer object that is not to be assigned,
          // nothing may be stored.
          if (f == 0) return json::ReadInt64(fv, a && assign ? &version : nullptr);
          return json::ReadString(fv, a && assign ? &peer : nullptr);
        });
      });
  if (!r) return tl::unexpected(r.error());
  // A missing key leaves its variable empty or 0 and so ends here too. An id of 256 bytes passes,
  // one of 257 does not.
  if (type != PUNCH_TYPE || version != REACH_VERSION || peer.empty() || peer.size() > MAX_PUNCH_PEER_ID)
    return std::nullopt;
  return peer;
}

}  // namespace nubix::tcp
