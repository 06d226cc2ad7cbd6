#pragma once
// What the relay accepts in a join, so that no member list can come near the
// frame limit: a join of at most 4 KiB (an honest one is about 100 bytes), an
// address that is empty or host:port and at most 300 bytes, and at most 4,096
// members per room (4,096 entries of at most 4 KiB stay far below 64 MiB), of
// whom at most MAX_ROOM_JOINS_PER_ADDRESS join from one source (JoinSource),
// so that one stranger cannot fill a room; the relay's environment variable
// ROOM_JOINS_PER_ADDRESS_ENV sets another number.
// The relay reads every frame of a member connection at MAX_JOIN_BYTES, so a
// longer one ends the connection at its header, before anything is allocated
// for it; a connection that has sent no join within JOIN_TIME_LIMIT is closed.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "tcp/control_message.h"

namespace nubix::tcp {

inline constexpr std::size_t MAX_JOIN_BYTES = 4096;
inline constexpr std::size_t MAX_ADDRESS_BYTES = 300;
inline constexpr std::size_t MAX_ROOM_MEMBERS = 4096;
inline constexpr std::size_t MAX_ROOM_JOINS_PER_ADDRESS = 256;
inline constexpr const char* ROOM_JOINS_PER_ADDRESS_ENV = "NUBIX_RELAY_ROOM_JOINS_PER_ADDRESS";
inline constexpr std::chrono::seconds JOIN_TIME_LIMIT{10};

// The join that a member connection's first frame (at most MAX_JOIN_BYTES)
// holds, or why it is no valid join: not decodable (the decoder's error), not
// a join with a room and an id ("<nil>": there is no decoding error to show),
// or with an address that addressFault refuses.
tl::expected<ControlMessage, std::string> validJoin(std::string_view body);

// Why an announced address is refused, if it is. Empty and ":port" (a member
// that found no outward address) are valid; otherwise a host (a name, an IPv4
// literal or an IPv6 literal in brackets, printable ASCII) and a decimal port
// from 0 to 65535.
std::optional<std::string> addressFault(std::string_view addr);

}  // namespace nubix::tcp
