#pragma once
// The room's changes (version CHANGES_VERSION, under the relay extension),
// for a member that says in its join that it reads them (reach.h). The relay
// numbers a room's changes one after another, a join or a departure each, and
// sends such a member, in place of a full list per change, the full list when
// it joins (with the number of the newest change it holds) and then each
// change as it happens:
//
//   {"type":"nubixChange","nubixReach":{"version":1,"seq":18,
//    "join":{"id":"…","addr":"…","seen":"203.0.113.7:41234","addrs":[…]}}}
//   {"type":"nubixChange","nubixReach":{"version":1,"seq":19,"leave":"<id>"}}
//
// ("seen" and "addrs" only of a member that joined with the extension). A
// member that misses a number, or is told of the departure of an id it does
// not hold or the join of one it holds, asks for the full list, on its relay
// connection:
//
//   {"type":"nubixList","nubixReach":{"version":1}}
//
// and the relay sends it one, as it does when the member's outbox would have
// to drop a change. A join refused because the room holds as many members
// from the joiner's source address as it takes (join_rules.h) is answered, to
// an extended member only, before the relay closes the connection:
//
//   {"type":"nubixRefused","nubixReach":{"version":1,"reason":"address"}}
//
// A plain member is sent none of these, and a plain relay sends none.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"
#include "tcp/control_message.h"
#include "tcp/reach.h"

namespace nubix::tcp {

inline constexpr std::string_view CHANGE_TYPE = "nubixChange";
inline constexpr std::string_view LIST_ASK_TYPE = "nubixList";
inline constexpr std::string_view REFUSED_TYPE = "nubixRefused";
// The reason of a refusal for the joins from one source address.
inline constexpr std::string_view REFUSED_FOR_ADDRESS = "address";

// One change of a room: a join (Joined.ID not empty) or a departure (Left).
struct RoomChange {
  std::uint64_t Seq = 0;             // 1 for the room's first change
  PeerInfo Joined;                   // the member that joined, as its join announced it
  std::optional<ReachMember> Reach;  // of a joiner with the relay extension (its ID that of Joined)
  std::string Left;                  // the id of the member that left
  bool operator==(const RoomChange&) const = default;
};

std::string EncodeRoomChange(const RoomChange& change);
std::string EncodeListAsk();
std::string EncodeRefusal(std::string_view reason);

// One of the messages above.
struct ReachNotice {
  std::string Type;    // CHANGE_TYPE, LIST_ASK_TYPE or REFUSED_TYPE
  RoomChange Change;   // of a change
  std::string Reason;  // of a refusal
  bool operator==(const ReachNotice&) const = default;
};

// What a body is of the messages above: nothing for a message of another
// type or version, or for a change that is not numbered or is not exactly
// one join or one departure; an error only for a body that is not a JSON
// object. Of a joiner, an observed address that is no host:port is dropped,
// and so are advertised ones (ReadAddrs).
Result<std::optional<ReachNotice>> DecodeReachNotice(std::string_view body);

}  // namespace nubix::tcp
