#pragma once

#include <string>

namespace nubix::testing {

// Moves the calling process into a new network namespace (and, when not root,
// a new user namespace mapping it to root) with only the loopback interface,
// up. Must run while the process is single-threaded. Returns an empty text on
// success, else why it failed. Children inherit the namespace, so nothing a
// test starts can reach another host.
std::string EnterIsolatedNetwork();

}  // namespace nubix::testing
