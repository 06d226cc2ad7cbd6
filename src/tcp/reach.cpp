/*
 * Writes and reads the extension's object in join and member list bodies. Encoding builds that
 * object on its own and has WithReach append it to the plain message's JSON. Decoding goes through
 * decodeTop, which finds the object and hands it to a callback that fills local variables. Only
 * after the whole body is read are presence and version judged, so a result is an error, nothing,
 * or a complete value.
 */
#include "tcp/reach.h"

#include <simdjson.h>

#include "json/reader.h"
#include "json/writer.h"
#include "tcp/join_rules.h"
#include "tcp/reach_fields.h"

namespace nubix::tcp {
namespace {

constexpr std::string_view kTopKeys[] = {REACH_KEY};
// The decoding callbacks get a key's index in its array as `field`, so the order here must agree
// with the numbers they compare; the same holds for the arrays below.
constexpr std::string_view kJoinKeys[] = {"version", "addrs", "changes"};
constexpr std::string_view kPeersKeys[] = {"version", "members", "seq", "forward"};
constexpr std::string_view kMemberKeys[] = {"id", "seen", "addrs"};

// The extension's object under REACH_KEY, handed to `onReach` when present.
template <class F>
Result<bool> decodeTop(std::string_view body, F&& onReach) {
  // simdjson reads past the end of its input, so the body is copied into a padded buffer.
  simdjson::padded_string text(body);
  bool present = false;
  auto r = json::DecodeDocument(text, kTopKeys, [&](size_t, json::Value& v, bool assign) -> Result<void> {
    // A value not to be assigned is still consumed, and it neither marks the extension as present
    // nor reaches onReach.
    if (!assign) return json::SkipValue(v);
    present = true;
    return onReach(v);
  });
  if (!r) return tl::unexpected(r.error());
  return present;
}

}  // namespace

std::string EncodeReachJoin(const ControlMessage& join, const std::vector<std::string>& addrs) {
  std::string reach;
  json::Writer w(reach);
  w.BeginObject();
  w.Key("version");
  w.Int(REACH_VERSION);
  w.Key("addrs");
  WriteAddrs(w, addrs);
  w.Key("changes");
  w.Int(CHANGES_VERSION);
  w.EndObject();
  return WithReach(EncodeControlMessage(join), reach);
}

Result<std::optional<ReachJoin>> DecodeReachJoin(std::string_view body) {
  // Zero stands for a key that was not there: a missing version then fails the check below, and a
  // missing "changes" means none are read.
  std::int64_t version = 0, changes = 0;
  ReachJoin join;
  auto present = decodeTop(body, [&](json::Value& v) {
    return json::DecodeObject(v, kJoinKeys, [&](size_t field, json::Value& fv, bool assign) -> Result<void> {
      if (field == 0) return json::ReadInt64(fv, assign ? &version : nullptr);
      if (field == 1) return ReadAddrs(fv, assign ? &join.Addrs : nullptr);
      return json::ReadInt64(fv, assign ? &changes : nullptr);
    });
  });
  if (!present) return tl::unexpected(present.error());
  // Checked after parsing because "version" may come after the other keys. Another version counts
  // as a plain member, not as an error, but a malformed object has already failed above.
  if (!*present || version != REACH_VERSION) return std::nullopt;
  // A later version of changes reads this one too only if it says so.
  join.Changes = changes == CHANGES_VERSION ? CHANGES_VERSION : 0;
  return join;
}

std::string EncodeReachPeers(const ControlMessage& peers, const std::vector<ReachMember>& members,
                             std::optional<std::uint64_t> seq, bool forwards) {
  std::string reach;
  json::Writer w(reach);
  w.BeginObject();
  w.Key("version");
  w.Int(REACH_VERSION);
  // Without a number the key is left out, and DecodeReachPeers then leaves Seq empty; 0 is written
  // like any other number.
  if (seq) {
    w.Key("seq");
    w.Int(static_cast<std::int64_t>(*seq));
  }
  w.Key("members");
  w.BeginArray();
  for (const auto& m : members) {
    w.BeginObject();
    w.Key("id");
    w.String(m.ID);
    w.Key("seen");
    w.String(m.Seen);
    w.Key("addrs");
    WriteAddrs(w, m.Addrs);
    w.EndObject();
  }
  w.EndArray();
  // Absence means no forwarding, so the key is written only when it is true.
  if (forwards) {
    w.Key("forward");
    w.Int(1);
  }
  w.EndObject();
  return WithReach(EncodeControlMessage(peers), reach);
}

Result<std::optional<ReachList>> DecodeReachPeers(std::string_view body) {
  // Change numbers are not negative, so -1 marks an absent "seq" and keeps it apart from a told 0.
  std::int64_t version = 0, seq = -1, forward = 0;
  ReachList list;
  auto readMember = [&](json::Value& ev) -> Result<void> {
    ReachMember m;
    auto r =
        json::DecodeObject(ev, kMemberKeys, [&](size_t field, json::Value& fv, bool assign) -> Result<void> {
          if (field == 0) return json::ReadString(fv, assign ? &m.ID : nullptr);
          if (field == 1) return json::ReadString(fv, assign ? &m.Seen : nullptr);
          return ReadAddrs(fv, assign ? &m.Addrs : nullptr);
        });
    if (!r) return r;
    // A bad observed address costs the member only that address; it stays listed with its
    // advertised ones.
    if (addressFault(m.Seen)) m.Seen.clear();
    // A member without an id cannot be named, so it is dropped while the rest of the list is kept.
    if (!m.ID.empty()) list.Members.push_back(std::move(m));
    return {};
  };
  auto present = decodeTop(body, [&](json::Value& v) {
    return json::DecodeObject(v, kPeersKeys, [&](size_t field, json::Value& fv, bool assign) -> Result<void> {
      if (field == 0) return json::ReadInt64(fv, assign ? &version : nullptr);
      if (field == 2) return json::ReadInt64(fv, assign ? &seq : nullptr);
      if (field == 3) return json::ReadInt64(fv, assign ? &forward : nullptr);
      if (!assign) return json::SkipValue(fv);
      // Members are appended one by one, so the list is emptied first: a second array would
      // replace the first, not extend it.
      list.Members.clear();
      return json::ReadArray(fv, readMember);
    });
  });
  if (!present) return tl::unexpected(present.error());
  if (!*present || version != REACH_VERSION) return std::nullopt;
  if (seq >= 0) list.Seq = static_cast<std::uint64_t>(seq);
  // Only exactly 1 turns forwarding on; an absent key or another number leaves it off.
  list.Forwards = forward == 1;
  return list;
}

}  // namespace nubix::tcp
