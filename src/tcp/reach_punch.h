#pragma once
// The relay extension's coordination of a simultaneous open. An extended
// member whose direct dials of another extended member fail asks the relay,
// on its relay connection, to coordinate with that member:
//
//   {"type":"nubixPunch","nubixReach":{"version":1,"peer":"<member id>"}}
//
// and once both of a pair have asked within PUNCH_ASK_WINDOW, the relay sends
// each of the two the same message naming the other: the signal to dial it
// at once. The signal names a member only; where to dial it is what the
// member list already told (its observed address, its advertised IPv6
// addresses), so nobody can make a member dial a host the list does not
// name. A plain relay discards the ask like any later frame of a member; a
// plain member is never sent a signal.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"

namespace nubix::tcp {

inline constexpr std::string_view PUNCH_TYPE = "nubixPunch";
// How long an ask waits at the relay for the other member's.
inline constexpr std::chrono::seconds PUNCH_ASK_WINDOW{5};

// An ask or a signal naming member `peer`.
std::string EncodePunch(std::string_view peer);

// The member an ask or a signal names; nothing for a message of another
// type, of another version or naming nobody; an error only for a body that
// is not a JSON object.
Result<std::optional<std::string>> DecodePunch(std::string_view body);

}  // namespace nubix::tcp
