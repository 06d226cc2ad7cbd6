#include "tcp/room_changes.h"

#include <simdjson.h>

#include "json/reader.h"
#include "json/writer.h"
#include "tcp/join_rules.h"
#include "tcp/reach_fields.h"

namespace nubix::tcp {
namespace {

constexpr std::string_view kNoticeTopKeys[] = {"type", REACH_KEY};
constexpr std::string_view kNoticeKeys[] = {"version", "seq", "join", "leave", "reason"};
constexpr std::string_view kJoinerKeys[] = {"id", "addr", "seen", "addrs"};

// {"type":<type>,"nubixReach":{"version":1<then what `more` writes>}}
template <class F>
std::string notice(std::string_view type, F&& more) {
  std::string body;
  json::Writer w(body);
  w.BeginObject();
  w.Key("type");
  w.String(type);
  w.Key(REACH_KEY);
  w.BeginObject();
  w.Key("version");
  w.Int(REACH_VERSION);
  more(w);
  w.EndObject();
  w.EndObject();
  return body;
}

Result<void> readJoiner(json::Value& v, bool assign, RoomChange& change) {
  PeerInfo peer;
  ReachMember reach;
  bool extended = false;
  auto r = json::DecodeObject(v, kJoinerKeys, [&](size_t field, json::Value& fv, bool a) -> Result<void> {
    if (field == 0) return json::ReadString(fv, a ? &peer.ID : nullptr);
    if (field == 1) return json::ReadString(fv, a ? &peer.Addr : nullptr);
    extended = true;
    if (field == 2) return json::ReadString(fv, a ? &reach.Seen : nullptr);
    return ReadAddrs(fv, a ? &reach.Addrs : nullptr);
  });
  if (!r || !assign) return r;
  if (addressFault(reach.Seen)) reach.Seen.clear();
  reach.ID = peer.ID;
  change.Joined = std::move(peer);
  change.Reach = extended ? std::optional<ReachMember>(std::move(reach)) : std::nullopt;
  return {};
}

}  // namespace

std::string EncodeRoomChange(const RoomChange& change) {
  return notice(CHANGE_TYPE, [&](json::Writer& w) {
    w.Key("seq");
    w.Int(static_cast<std::int64_t>(change.Seq));
    if (change.Joined.ID.empty()) {
      w.Key("leave");
      w.String(change.Left);
      return;
    }
    w.Key("join");
    w.BeginObject();
    w.Key("id");
    w.String(change.Joined.ID);
    w.Key("addr");
    w.String(change.Joined.Addr);
    if (change.Reach) {
      w.Key("seen");
      w.String(change.Reach->Seen);
      w.Key("addrs");
      WriteAddrs(w, change.Reach->Addrs);
    }
    w.EndObject();
  });
}

std::string EncodeListAsk() {
  return notice(LIST_ASK_TYPE, [](json::Writer&) {});
}

std::string EncodeRefusal(std::string_view reason) {
  return notice(REFUSED_TYPE, [&](json::Writer& w) {
    w.Key("reason");
    w.String(reason);
  });
}

Result<std::optional<ReachNotice>> DecodeReachNotice(std::string_view body) {
  simdjson::padded_string text(body);
  ReachNotice n;
  std::int64_t version = 0, seq = 0;
  bool joined = false, left = false;
  auto r = json::DecodeDocument(
      text, kNoticeTopKeys, [&](size_t field, json::Value& v, bool assign) -> Result<void> {
        if (field == 0) return json::ReadString(v, assign ? &n.Type : nullptr);
        return json::DecodeObject(v, kNoticeKeys, [&](size_t f, json::Value& fv, bool a) -> Result<void> {
          a = a && assign;
          switch (f) {
            case 0:
              return json::ReadInt64(fv, a ? &version : nullptr);
            case 1:
              return json::ReadInt64(fv, a ? &seq : nullptr);
            case 2:
              joined = joined || a;
              return readJoiner(fv, a, n.Change);
            case 3:
              left = left || a;
              return json::ReadString(fv, a ? &n.Change.Left : nullptr);
            default:
              return json::ReadString(fv, a ? &n.Reason : nullptr);
          }
        });
      });
  if (!r) return tl::unexpected(r.error());
  if (version != REACH_VERSION) return std::nullopt;
  if (n.Type == CHANGE_TYPE) {
    // Exactly one join (of a member with an id) or one departure, numbered.
    if (seq < 1 || joined == left || (joined && n.Change.Joined.ID.empty()) ||
        (left && n.Change.Left.empty()))
      return std::nullopt;
    n.Change.Seq = static_cast<std::uint64_t>(seq);
    n.Reason.clear();
    return n;
  }
  if (n.Type == LIST_ASK_TYPE || n.Type == REFUSED_TYPE) {
    n.Change = {};
    if (n.Type == LIST_ASK_TYPE) n.Reason.clear();
    return n;
  }
  return std::nullopt;
}

}  // namespace nubix::tcp
