#pragma once
// The addresses at which a listed member is dialled: the one of the plain
// list first, then, of a member the relay tells under the relay extension,
// the ones it advertised and the one its relay connection came from (a
// router that keeps the port shows peers its listener there). Each once, at
// most 2 + MAX_ADVERTISED: nothing beyond what the list names and the relay
// saw.

#include <optional>
#include <string>
#include <vector>

#include "tcp/control_message.h"
#include "tcp/reach.h"

namespace nubix::swarm {

std::vector<std::string> reachAddresses(const tcp::PeerInfo& member,
                                        const std::optional<std::vector<tcp::ReachMember>>& reach);

// Where a punch dials a member the relay tells under the relay extension:
// the endpoint its relay connection came from, and the IPv6 literals among
// the addresses it advertised (the relay sees one family only). All of them
// are among reachAddresses. Nothing for a member the relay does not tell.
std::optional<std::vector<std::string>> punchTargets(
    const tcp::PeerInfo& member, const std::optional<std::vector<tcp::ReachMember>>& reach);

}  // namespace nubix::swarm
