/*
 * Turns an environment variable into a flag fixed at the first call; unset counts as on.
 */
#include "utils/wire_mode.h"

#include <cstdlib>
#include <string_view>

namespace nubix::utils {

bool WireExtensions() {
  static const bool on = [] {
    const char* wire = std::getenv("NUBIX_WIRE");
    return !(wire && std::string_view(wire) == "plain");
  }();
  return on;
}

}  // namespace nubix::utils
