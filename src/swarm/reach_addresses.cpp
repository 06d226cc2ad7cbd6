#include "swarm/reach_addresses.h"

#include <algorithm>

namespace nubix::swarm {

std::vector<std::string> reachAddresses(const tcp::PeerInfo& member,
                                        const std::optional<std::vector<tcp::ReachMember>>& reach) {
  std::vector<std::string> addrs{member.Addr};
  auto add = [&](const std::string& a) {
    if (!a.empty() && std::find(addrs.begin(), addrs.end(), a) == addrs.end()) addrs.push_back(a);
  };
  if (!reach) return addrs;
  auto found = std::find_if(reach->begin(), reach->end(), [&](const auto& m) { return m.ID == member.ID; });
  if (found == reach->end()) return addrs;
  for (std::size_t i = 0; i < found->Addrs.size() && i < tcp::MAX_ADVERTISED; ++i) add(found->Addrs[i]);
  add(found->Seen);
  return addrs;
}

}  // namespace nubix::swarm
