#pragma once
// The relay control protocol's records and their JSON form: "join" (member to
// relay: room and the member itself) and "peers" (relay to members: the
// room's member list). Each message is the body of one frame, in the clear.

#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"

namespace nubix::tcp {

// One room member: its id and the host:port at which it accepts peers.
struct PeerInfo {
  std::string ID;
  std::string Addr;
  bool operator==(const PeerInfo&) const = default;
};

struct ControlMessage {
  std::string Type;  // "join" or "peers"
  std::string Room;
  PeerInfo Peer;
  std::vector<PeerInfo> Peers;
  bool operator==(const ControlMessage&) const = default;
};

// Compact JSON: "type", then "room" unless empty, "peer" always (an empty
// record still carries both keys), "peers" unless the list is empty.
std::string EncodeControlMessage(const ControlMessage& m);

// Decodes one body. Member names match in any letter case, unknown members are
// ignored, missing ones stay empty, and null gives an empty message; anything
// that is not one such object (wrong types, text after it) is an error.
Result<ControlMessage> DecodeControlMessage(std::string_view body);

}  // namespace nubix::tcp
