#include "models/default_relays.h"

#include <mutex>

#include "comm/address.h"
#include "log/log.h"
#include "models/defaults.h"
#include "models/lookup.h"

namespace nubix::models {
namespace {

// Replaces the host name in `setting` by its address and the port, or by
// nothing when it does not resolve.
void resolveInto(std::string& setting, std::string_view family) {
  auto address = lookup(setting);
  setting = address ? comm::JoinHostPort(*address, DEFAULT_PORT) : "";
  log::Trace("Default {} relay: {}", family, address.value_or(""));
}

}  // namespace

const std::string& DefaultRelay() {
  static std::once_flag resolved;
  std::call_once(resolved, [] { resolveInto(DEFAULT_RELAY, "ipv4"); });
  return DEFAULT_RELAY;
}

const std::string& DefaultRelay6() {
  static std::once_flag resolved;
  std::call_once(resolved, [] { resolveInto(DEFAULT_RELAY6, "ipv6"); });
  return DEFAULT_RELAY6;
}

}  // namespace nubix::models
