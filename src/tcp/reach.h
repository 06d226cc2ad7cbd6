#pragma once
// The relay extension ("nubixReach", version 1), between a nubix member and a
// nubix relay. The join of a member that speaks it carries, beside the plain
// fields, the addresses it advertises:
//
//   {"type":"join","room":"…","peer":{"id":"…","addr":"…"},
//    "nubixReach":{"version":1,"addrs":["192.168.1.5:41234","[2001:db8::5]:41234"],"changes":1}}
//
// and a nubix relay sends such members, with every member list, for each
// extended member of the room the address and port it saw that member's
// relay connection come from and the addresses it advertised, and the
// number of the room's newest change that the list holds:
//
//   {"type":"peers","peer":{…},"peers":[…],
//    "nubixReach":{"version":1,"seq":17,"members":[{"id":"…","seen":"203.0.113.7:41234","addrs":[…]}]}}
//
// with "forward":1 beside "members" when the relay forwards links
// (reach_forward.h). "changes" names the version of the room's changes that
// the member reads (room_changes.h): such a member is sent a full list when it
// joins and the changes after it, not a full list per change.
//
// The key matches no field of the plain messages in any letter case, so a
// plain relay or member ignores it; plain members get the plain lists, byte
// for byte. A relay that never answers is a plain relay. Later frames of a
// member that joined so are the extension's own messages (reach_punch.h,
// reach_forward.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "tcp/control_message.h"

namespace nubix::tcp {

inline constexpr std::string_view REACH_KEY = "nubixReach";
inline constexpr int REACH_VERSION = 1;
// The version of the room's changes (room_changes.h) that a member reads.
inline constexpr int CHANGES_VERSION = 1;
// Addresses one member advertises at most: nobody can make members dial a
// list of hosts. A relay keeps the first ones of a longer list.
inline constexpr std::size_t MAX_ADVERTISED = 4;

// One extended member as the relay tells it.
struct ReachMember {
  std::string ID;
  std::string Seen;                // host:port its relay connection came from
  std::vector<std::string> Addrs;  // what it advertised, at most MAX_ADVERTISED
  bool operator==(const ReachMember&) const = default;
};

// What a join tells under REACH_KEY.
struct ReachJoin {
  std::vector<std::string> Addrs;  // valid host:port texts, at most MAX_ADVERTISED
  int Changes = 0;                 // the version of changes the member reads; 0: none
  bool operator==(const ReachJoin&) const = default;
};

// The join's plain body with the advertised addresses and CHANGES_VERSION
// under REACH_KEY.
std::string EncodeReachJoin(const ControlMessage& join, const std::vector<std::string>& addrs);

// What a join's body tells under REACH_KEY: nothing when the key is absent or
// of another version (a plain member); addresses that are valid host:port
// texts only (addressFault), at most MAX_ADVERTISED. An error only for a body
// that is not JSON of the join's shape.
Result<std::optional<ReachJoin>> DecodeReachJoin(std::string_view body);

// What a "peers" body tells under REACH_KEY.
struct ReachList {
  std::vector<ReachMember> Members;
  std::optional<std::uint64_t> Seq;  // the room's newest change in the list, if told
  bool Forwards = false;             // the relay forwards links (reach_forward.h)
  bool operator==(const ReachList&) const = default;
};

// A "peers" body: the plain one (EncodeControlMessage) with the members,
// `seq` and whether the relay forwards links under REACH_KEY.
std::string EncodeReachPeers(const ControlMessage& peers, const std::vector<ReachMember>& members,
                             std::optional<std::uint64_t> seq = std::nullopt, bool forwards = false);

// What a "peers" body tells under REACH_KEY, or nothing (a plain relay).
Result<std::optional<ReachList>> DecodeReachPeers(std::string_view body);

}  // namespace nubix::tcp
