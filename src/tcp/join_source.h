#pragma once
// The source under which the relay counts a room's joins: members behind one
// router or a carrier's NAT share an IPv4 address, and one IPv6 host may use
// any address of its /64, so an IPv4 address (an IPv4-mapped IPv6 one
// included) counts as itself and an IPv6 address as its /64 prefix.

#include <asio/ip/address.hpp>
#include <string>

namespace nubix::tcp {

// "192.0.2.7" or "2001:db8:1:2::/64".
std::string JoinSource(const asio::ip::address& from);

}  // namespace nubix::tcp
