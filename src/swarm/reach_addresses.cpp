#include "swarm/reach_addresses.h"

#include <algorithm>
#include <asio/ip/address.hpp>

#include "comm/address.h"

namespace nubix::swarm {
namespace {
const tcp::ReachMember* toldOf(const tcp::PeerInfo& member,
                               const std::optional<std::vector<tcp::ReachMember>>& reach) {
  if (!reach) return nullptr;
  auto found = std::find_if(reach->begin(), reach->end(), [&](const auto& m) { return m.ID == member.ID; });
  return found == reach->end() ? nullptr : &*found;
}

bool isIPv6Literal(const std::string& address) {
  auto parts = comm::SplitHostPort(address);
  if (!parts) return false;
  std::error_code ec;
  auto ip = asio::ip::make_address(parts->host, ec);
  return !ec && ip.is_v6() && !ip.to_v6().is_v4_mapped();
}
}  // namespace

std::vector<std::string> reachAddresses(const tcp::PeerInfo& member,
                                        const std::optional<std::vector<tcp::ReachMember>>& reach) {
  std::vector<std::string> addrs{member.Addr};
  auto add = [&](const std::string& a) {
    if (!a.empty() && std::find(addrs.begin(), addrs.end(), a) == addrs.end()) addrs.push_back(a);
  };
  const tcp::ReachMember* found = toldOf(member, reach);
  if (!found) return addrs;
  for (std::size_t i = 0; i < found->Addrs.size() && i < tcp::MAX_ADVERTISED; ++i) add(found->Addrs[i]);
  add(found->Seen);
  return addrs;
}

std::optional<std::vector<std::string>> punchTargets(
    const tcp::PeerInfo& member, const std::optional<std::vector<tcp::ReachMember>>& reach) {
  const tcp::ReachMember* found = toldOf(member, reach);
  if (!found) return std::nullopt;
  std::vector<std::string> targets;
  if (!found->Seen.empty()) targets.push_back(found->Seen);
  for (std::size_t i = 0; i < found->Addrs.size() && i < tcp::MAX_ADVERTISED; ++i) {
    const auto& a = found->Addrs[i];
    if (isIPv6Literal(a) && std::find(targets.begin(), targets.end(), a) == targets.end())
      targets.push_back(a);
  }
  return targets;
}

}  // namespace nubix::swarm
