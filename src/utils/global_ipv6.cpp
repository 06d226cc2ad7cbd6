/*
 * Walks the system's interface addresses and keeps the global IPv6 ones as text, each once; a
 * failed listing gives an empty result.
 */
#include "utils/global_ipv6.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

namespace nubix::utils {

std::vector<std::string> GlobalIPv6() {
  std::vector<std::string> found;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return found;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // An interface without an address has a null pointer here, so that is tested before the
    // family.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET6 || (a->ifa_flags & IFF_UP) == 0)
      continue;
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
    // The mask keeps the top three bits: 0x20 to 0x3f pass, while fe80:: gives 0xe0 and is
    // dropped.
    if ((in6->sin6_addr.s6_addr[0] & 0xe0) != 0x20) continue;  // 2000::/3 only
    char text[INET6_ADDRSTRLEN];
    if (inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text) == nullptr) continue;
    if (std::find(found.begin(), found.end(), text) == found.end()) found.emplace_back(text);
  }
  freeifaddrs(list);
  return found;
}

}  // namespace nubix::utils
