#pragma once
// The default relay addresses. They start as the built-in relay host names and
// are replaced, when first needed, by the resolved address and DEFAULT_PORT,
// or by an empty text when resolution fails (DefaultRelay, DefaultRelay6).
// INTERNAL_DNS is written only by Startup, read afterwards.

#include <chrono>
#include <string>
#include <vector>

namespace nubix::models {

extern std::string DEFAULT_RELAY;
extern std::string DEFAULT_RELAY6;
extern const std::string DEFAULT_PORT;
// Whether the built-in stub resolver (asking publicDNS directly) is used.
extern bool INTERNAL_DNS;

// The servers the built-in resolver asks, in order; IPv6 ones in brackets so
// that ":53" can be appended directly.
extern const std::vector<std::string> publicDNS;

// The time limit of one whole resolution, with either resolver.
inline constexpr std::chrono::milliseconds lookupTimeLimit{500};

}  // namespace nubix::models
