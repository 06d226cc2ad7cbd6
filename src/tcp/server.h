#pragma once
// The relay server: keeps, per room, the members connected to it and sends
// every member the room's member list whenever it changes (paced), or, to a
// member that reads them, the room's changes (room_changes.h).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "error/error.h"
#include "tcp/forward_limits.h"

namespace nubix::tcp {

class server;

// An option applied to a server before it starts.
using serverOptsFunc = std::function<Result<void>(server&)>;

// The levels WithLogLevel accepts.
extern const std::vector<std::string> availableLogLevels;

serverOptsFunc WithLogLevel(std::string level);

// The option that sets how many members a room holds from one source, from
// its decimal text (1 to MAX_ROOM_MEMBERS).
serverOptsFunc WithRoomJoinsPerAddress(std::string count);

// The option that makes the relay forward links within `limits`
// (forward_limits.h); a relay with NUBIX_WIRE=plain forwards none.
serverOptsFunc WithForwarding(forwardLimits limits);

// Runs a relay on host:port until accepting fails; the environment variable
// ROOM_JOINS_PER_ADDRESS_ENV, when set and not empty, applies
// WithRoomJoinsPerAddress, and the forwarding variables (ForwardLimitsFrom)
// WithForwarding.
Result<void> Run(const std::string& debugLevel, const std::string& host, const std::string& port);

// The same with any options; returns only when the server stops.
Result<void> RunWithOptionsAsync(const std::string& host, const std::string& port,
                                 const std::vector<serverOptsFunc>& opts);

}  // namespace nubix::tcp
