#pragma once
// Whether a relay forwards links, and within what: it forwards only when its
// environment says so (FORWARD_ENV=1), within limits that further variables
// may set.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "error/error.h"

namespace nubix::tcp {

inline constexpr const char* FORWARD_ENV = "NUBIX_RELAY_FORWARD";
inline constexpr const char* FORWARD_RATE_ENV = "NUBIX_RELAY_FORWARD_RATE";
inline constexpr const char* FORWARD_TOTAL_RATE_ENV = "NUBIX_RELAY_FORWARD_TOTAL_RATE";
inline constexpr const char* FORWARD_LINKS_ENV = "NUBIX_RELAY_FORWARD_LINKS";
inline constexpr const char* FORWARD_IDLE_ENV = "NUBIX_RELAY_FORWARD_IDLE";

struct forwardLimits {
  std::int64_t linkRate = 4 << 20;    // bytes a second through one link, both ways together
  std::int64_t totalRate = 32 << 20;  // bytes a second through all links together
  std::size_t links = 32;             // links forwarded at once
  std::chrono::seconds idle{120};     // a link that carried nothing this long is closed
  bool operator==(const forwardLimits&) const = default;
};

// The limits the environment sets (`get` reads a variable: null when unset),
// or nothing when forwarding is off (FORWARD_ENV unset, empty or 0). A value
// that is not a whole number within its range is an error naming it.
Result<std::optional<forwardLimits>> ForwardLimitsFrom(const char* (*get)(const char*));

// The one log line that states them.
std::string ForwardLimitsText(const forwardLimits& limits);

}  // namespace nubix::tcp
