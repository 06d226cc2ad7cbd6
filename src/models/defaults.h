#pragma once
// The default relay addresses. They start as the built-in relay host names and
// are replaced at start-up by the resolved address and DEFAULT_PORT, or by an
// empty text when resolution fails.

#include <string>

namespace nubix::models {

extern std::string DEFAULT_RELAY;
extern std::string DEFAULT_RELAY6;
extern const std::string DEFAULT_PORT;
extern bool INTERNAL_DNS;

}  // namespace nubix::models
