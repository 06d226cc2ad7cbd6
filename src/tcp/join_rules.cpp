/*
 * Checks a join's body and the address it announces, stopping at the first fault and returning its
 * text.
 */
#include "tcp/join_rules.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "comm/address.h"

namespace nubix::tcp {

tl::expected<ControlMessage, std::string> validJoin(std::string_view body) {
  auto join = DecodeControlMessage(body);
  if (!join) return tl::unexpected(join.error().Message());
  if (join->Type != "join" || join->Room.empty() || join->Peer.ID.empty())
    return tl::unexpected(std::string("<nil>"));
  if (auto bad = addressFault(join->Peer.Addr)) return tl::unexpected(*bad);
  return std::move(*join);
}

std::optional<std::string> addressFault(std::string_view addr) {
  if (addr.empty()) return std::nullopt;
  if (addr.size() > MAX_ADDRESS_BYTES)
    return fmt::format("address of {} bytes is longer than {}", addr.size(), MAX_ADDRESS_BYTES);
  // Bytes from 0x80 up fail whether char is signed or not: they are negative or above 0x7f.
  if (!std::all_of(addr.begin(), addr.end(), [](char c) { return c > ' ' && c < 0x7f; }))
    return std::string("address holds a character that is not printable ASCII");
  auto hp = comm::SplitHostPort(addr);
  if (!hp) return hp.error().Message();
  unsigned port = 0;
  const char* end = hp->port.data() + hp->port.size();
  auto [stopped, ec] = std::from_chars(hp->port.data(), end, port);
  // The length limit refuses "000080" although its value would fit, "80a" stops before the end,
  // and "70000" parses but is out of range.
  if (hp->port.empty() || hp->port.size() > 5 || ec != std::errc() || stopped != end || port > 65535)
    return fmt::format("address {}: invalid port", addr);
  return std::nullopt;
}

}  // namespace nubix::tcp
