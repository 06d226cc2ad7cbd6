#pragma once
// Resolution through the operating system's resolver, within lookupTimeLimit.

#include <string>

#include "error/error.h"

namespace nubix::models {

// The first address of the system resolver's answer for `address`, as text.
// The resolver runs on a detached thread: when it is late, this returns a
// time-out error and the late answer is dropped; nothing waits for it.
Result<std::string> localLookupIP(const std::string& address);

}  // namespace nubix::models
