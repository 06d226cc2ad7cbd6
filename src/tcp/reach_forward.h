#pragma once
// The relay extension's forwarded links, the last resort of two extended
// members that neither dial nor a simultaneous open joined. On its relay
// connection a member asks the relay to forward a link with another member:
//
//   {"type":"nubixForward","nubixReach":{"version":1,"peer":"<member id>"}}
//
// Once both of a pair have asked within FORWARD_ASK_WINDOW, a relay that
// forwards (it says so in its member lists, reach.h) answers each of the two
// on its relay connection with a token of its own, naming the other:
//
//   {"type":"nubixForward","nubixReach":{"version":1,"peer":"<id>","token":"<64 hex digits>"}}
//
// and each opens a new connection to the relay whose first frame carries its
// token, where a join would be:
//
//   {"type":"nubixForward","nubixReach":{"version":1,"token":"<64 hex digits>"}}
//
// The relay joins the two connections of a pair and copies their bytes both
// ways from then on, reading nothing in them. A plain relay discards the ask
// like any later frame of a member, and takes a forwarding frame for a bad
// join; a plain member is never sent a token.

#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"

namespace nubix::tcp {

inline constexpr std::string_view FORWARD_TYPE = "nubixForward";
// Hex digits of a token: 32 random bytes.
inline constexpr std::size_t FORWARD_TOKEN_DIGITS = 64;

// An ask (a peer, no token), an answer (both) or a connection's first frame
// (a token, no peer).
struct ForwardMessage {
  std::string peer;
  std::string token;
  bool operator==(const ForwardMessage&) const = default;
};

std::string EncodeForward(const ForwardMessage& message);

// What a forwarding message says; nothing for a message of another type or
// version, one naming neither a member nor a token, a member id longer than
// any join takes, or a token that is not FORWARD_TOKEN_DIGITS lowercase hex
// digits. An error only for a body that is not a JSON object.
Result<std::optional<ForwardMessage>> DecodeForward(std::string_view body);

}  // namespace nubix::tcp
