/*
 * Encodes and decodes the one message shape that serves as ask, answer and first frame, told apart
 * by which of peer and token is filled. Decoding gathers the fields in whatever order they come
 * and judges them together at the end.
 */
#include "tcp/reach_forward.h"

#include <simdjson.h>

#include <algorithm>

#include "json/reader.h"
#include "json/writer.h"
#include "tcp/reach.h"

namespace nubix::tcp {
namespace {
// The positions in these arrays are the field numbers that DecodeForward compares.
constexpr std::string_view kForwardTopKeys[] = {"type", REACH_KEY};
constexpr std::string_view kForwardKeys[] = {"version", "peer", "token"};
// Longer than any member id a relay takes in a join.
constexpr std::size_t MAX_FORWARD_PEER_ID = 256;

// Uppercase digits are refused, so a token has one spelling and can be compared as plain text.
bool validToken(const std::string& token) {
  return token.size() == FORWARD_TOKEN_DIGITS && std::all_of(token.begin(), token.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}
}  // namespace

std::string EncodeForward(const ForwardMessage& message) {
  std::string body;
  json::Writer w(body);
  w.BeginObject();
  w.Key("type");
  w.String(FORWARD_TYPE);
  w.Key(REACH_KEY);
  w.BeginObject();
  w.Key("version");
  w.Int(REACH_VERSION);
  // An empty field is left out, not written as "", so the keys present show which kind of message
  // it is.
  if (!message.peer.empty()) {
    w.Key("peer");
    w.String(message.peer);
  }
  if (!message.token.empty()) {
    w.Key("token");
    w.String(message.token);
  }
  w.EndObject();
  w.EndObject();
  return body;
}

Result<std::optional<ForwardMessage>> DecodeForward(std::string_view body) {
  simdjson::padded_string text(body);
  std::string type;
  std::int64_t version = 0;
  ForwardMessage m;
  auto r = json::DecodeDocument(
      text, kForwardTopKeys, [&](size_t field, json::Value& v, bool assign) -> Result<void> {
        if (field == 0) return json::ReadString(v, assign ? &type : nullptr);
        return json::DecodeObject(v, kForwardKeys, [&](size_t f, json::Value& fv, bool a) -> Result<void> {
          // A field is stored only if both its own object and the enclosing one are to be
          // assigned; otherwise it is parsed and discarded.
          const bool keep = a && assign;
          if (f == 0) return json::ReadInt64(fv, keep ? &version : nullptr);
          return json::ReadString(fv, keep ? (f == 1 ? &m.peer : &m.token) : nullptr);
        });
      });
  if (!r) return tl::unexpected(r.error());
  // These cases give nothing, not an error, so a caller can try the frame as another message. An
  // empty token is allowed beside a peer, since that is an ask; a token that is there must be
  // valid.
  if (type != FORWARD_TYPE || version != REACH_VERSION || (m.peer.empty() && m.token.empty()) ||
      m.peer.size() > MAX_FORWARD_PEER_ID || (!m.token.empty() && !validToken(m.token)))
    return std::nullopt;
  return m;
}

}  // namespace nubix::tcp
