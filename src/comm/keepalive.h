#pragma once
// TCP keepalive with short intervals on long-lived connections that carry
// little (a member's relay connection, at both ends): a peer that vanished
// (a router that forgot the connection, a relay host that went away) is
// noticed within about a minute, by the probes while the connection is idle
// and by the user time-out while data waits unacknowledged.

#include <asio/ip/tcp.hpp>
#include <chrono>

namespace nubix::comm {

inline constexpr std::chrono::seconds KEEPALIVE_IDLE{15};        // quiet time before the first probe
inline constexpr std::chrono::seconds KEEPALIVE_INTERVAL{5};     // between unanswered probes
inline constexpr int KEEPALIVE_PROBES = 6;                       // unanswered probes that end it
inline constexpr std::chrono::seconds UNACKNOWLEDGED_LIMIT{45};  // data sent and never acknowledged

// Sets keepalive and the user time-out on a connected socket; a failure
// leaves the socket as it was (it then only lives longer).
void KeepAlive(asio::ip::tcp::socket& socket);

}  // namespace nubix::comm
