#include "tcp/reach.h"

#include <simdjson.h>

#include "json/reader.h"
#include "json/writer.h"
#include "tcp/join_rules.h"

namespace nubix::tcp {
namespace {

constexpr std::string_view kTopKeys[] = {REACH_KEY};
constexpr std::string_view kJoinKeys[] = {"version", "addrs"};
constexpr std::string_view kPeersKeys[] = {"version", "members", "forward"};
constexpr std::string_view kMemberKeys[] = {"id", "seen", "addrs"};

// Appends `"nubixReach":{...}` inside a plain body's outer object.
std::string withReach(std::string plain, const std::string& reach) {
  plain.pop_back();  // the closing brace
  plain += ",\"";
  plain += REACH_KEY;
  plain += "\":";
  plain += reach;
  plain += '}';
  return plain;
}

void writeAddrs(json::Writer& w, const std::vector<std::string>& addrs) {
  w.BeginArray();
  for (std::size_t i = 0; i < addrs.size() && i < MAX_ADVERTISED; ++i) w.String(addrs[i]);
  w.EndArray();
}

// Addresses that are valid host:port texts, the first MAX_ADVERTISED of them.
Result<void> readAddrs(json::Value& v, std::vector<std::string>* out) {
  std::vector<std::string> addrs;
  auto r = json::ReadArray(v, [&](json::Value& ev) -> Result<void> {
    std::string a;
    if (auto s = json::ReadString(ev, &a); !s) return s;
    if (!a.empty() && !addressFault(a) && addrs.size() < MAX_ADVERTISED) addrs.push_back(std::move(a));
    return {};
  });
  if (r && out) *out = std::move(addrs);
  return r;
}

// The extension's object under REACH_KEY, handed to `onReach` when present.
template <class F>
Result<bool> decodeTop(std::string_view body, F&& onReach) {
  simdjson::padded_string text(body);
  bool present = false;
  auto r = json::DecodeDocument(text, kTopKeys, [&](size_t, json::Value& v, bool assign) -> Result<void> {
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
  writeAddrs(w, addrs);
  w.EndObject();
  return withReach(EncodeControlMessage(join), reach);
}

Result<std::optional<std::vector<std::string>>> DecodeReachJoin(std::string_view body) {
  std::int64_t version = 0;
  std::vector<std::string> addrs;
  auto present = decodeTop(body, [&](json::Value& v) {
    return json::DecodeObject(v, kJoinKeys, [&](size_t field, json::Value& fv, bool assign) -> Result<void> {
      if (field == 0) return json::ReadInt64(fv, assign ? &version : nullptr);
      return readAddrs(fv, assign ? &addrs : nullptr);
    });
  });
  if (!present) return tl::unexpected(present.error());
  if (!*present || version != REACH_VERSION) return std::nullopt;
  return addrs;
}

std::string EncodeReachPeers(const ControlMessage& peers, const std::vector<ReachMember>& members,
                             bool forwards) {
  std::string reach;
  json::Writer w(reach);
  w.BeginObject();
  w.Key("version");
  w.Int(REACH_VERSION);
  w.Key("members");
  w.BeginArray();
  for (const auto& m : members) {
    w.BeginObject();
    w.Key("id");
    w.String(m.ID);
    w.Key("seen");
    w.String(m.Seen);
    w.Key("addrs");
    writeAddrs(w, m.Addrs);
    w.EndObject();
  }
  w.EndArray();
  if (forwards) {
    w.Key("forward");
    w.Int(1);
  }
  w.EndObject();
  return withReach(EncodeControlMessage(peers), reach);
}

Result<std::optional<std::vector<ReachMember>>> DecodeReachPeers(std::string_view body, bool* forwards) {
  std::int64_t version = 0, forward = 0;
  std::vector<ReachMember> members;
  auto readMember = [&](json::Value& ev) -> Result<void> {
    ReachMember m;
    auto r =
        json::DecodeObject(ev, kMemberKeys, [&](size_t field, json::Value& fv, bool assign) -> Result<void> {
          if (field == 0) return json::ReadString(fv, assign ? &m.ID : nullptr);
          if (field == 1) return json::ReadString(fv, assign ? &m.Seen : nullptr);
          return readAddrs(fv, assign ? &m.Addrs : nullptr);
        });
    if (!r) return r;
    if (addressFault(m.Seen)) m.Seen.clear();
    if (!m.ID.empty()) members.push_back(std::move(m));
    return {};
  };
  auto present = decodeTop(body, [&](json::Value& v) {
    return json::DecodeObject(v, kPeersKeys, [&](size_t field, json::Value& fv, bool assign) -> Result<void> {
      if (field == 0) return json::ReadInt64(fv, assign ? &version : nullptr);
      if (field == 2) return json::ReadInt64(fv, assign ? &forward : nullptr);
      if (!assign) return json::SkipValue(fv);
      members.clear();
      return json::ReadArray(fv, readMember);
    });
  });
  if (!present) return tl::unexpected(present.error());
  if (!*present || version != REACH_VERSION) return std::nullopt;
  if (forwards) *forwards = forward == 1;
  return members;
}

}  // namespace nubix::tcp
