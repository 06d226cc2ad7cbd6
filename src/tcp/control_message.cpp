/*
 * Turns a control message into one JSON object and back. Encoding appends everything to a single
 * string, and decoding receives each member through a callback as an index into a key table. The
 * order of each table and the branches on that index must therefore change together.
 */
#include "tcp/control_message.h"

#include <simdjson.h>

#include "json/reader.h"
#include "json/writer.h"

namespace nubix::tcp {
namespace {

constexpr std::string_view kMessageKeys[] = {"type", "room", "peer", "peers"};
constexpr std::string_view kPeerKeys[] = {"id", "addr"};

void writePeer(json::Writer& w, const PeerInfo& p) {
  w.BeginObject();
  w.Key("id");
  w.String(p.ID);
  w.Key("addr");
  w.String(p.Addr);
  w.EndObject();
}

Result<void> readPeer(json::Value& v, PeerInfo* out) {
  PeerInfo p;
  auto r = json::DecodeObject(v, kPeerKeys, [&](size_t field, json::Value& fv, bool assign) {
    return json::ReadString(fv, !assign ? nullptr : field == 0 ? &p.ID : &p.Addr);
  });
  // The caller's record is replaced only after the whole object has decoded, so a failure leaves
  // it as it was.
  if (r && out) *out = std::move(p);
  return r;
}

}  // namespace

std::string EncodeControlMessage(const ControlMessage& m) {
  std::string out;
  // Only a size estimate, with 64 bytes for each listed peer; longer content just makes the string
  // grow.
  out.reserve(64 + m.Room.size() + m.Peer.ID.size() + m.Peer.Addr.size() + m.Peers.size() * 64);
  json::Writer w(out);
  w.BeginObject();
  w.Key("type");
  w.String(m.Type);
  if (!m.Room.empty()) {
    w.Key("room");
    w.String(m.Room);
  }
  w.Key("peer");
  writePeer(w, m.Peer);
  if (!m.Peers.empty()) {
    w.Key("peers");
    w.BeginArray();
    for (const auto& p : m.Peers) writePeer(w, p);
    w.EndArray();
  }
  w.EndObject();
  return out;
}

Result<ControlMessage> DecodeControlMessage(std::string_view body) {
  // simdjson needs spare bytes after the text it parses, which a string_view cannot promise, so
  // the body is copied.
  simdjson::padded_string text(body);
  ControlMessage m;
  auto r = json::DecodeDocument(
      text, kMessageKeys, [&](size_t field, json::Value& v, bool assign) -> Result<void> {
        switch (field) {
          case 0:
            return json::ReadString(v, assign ? &m.Type : nullptr);
          case 1:
            return json::ReadString(v, assign ? &m.Room : nullptr);
          case 2:
            return readPeer(v, assign ? &m.Peer : nullptr);
          default: {
            std::vector<PeerInfo> peers;
            // The pointer from emplace_back is used only within that one readPeer call, so later
            // growth of the vector cannot leave it dangling.
            auto a = json::ReadArray(v, [&](json::Value& ev) { return readPeer(ev, &peers.emplace_back()); });
            if (a && assign) m.Peers = std::move(peers);
            return a;
          }
        }
      });
  if (!r) return tl::unexpected(r.error());
  return m;
}

}  // namespace nubix::tcp
