// The relay's side of the relay extension: what it keeps of a member that
// joined with it.
#include "log/log.h"
#include "tcp/server_state.h"

namespace nubix::tcp {

std::optional<ReachMember> server::reachOf(std::string_view join, const std::string& seen) const {
  if (!reachExtension) return std::nullopt;
  auto addrs = DecodeReachJoin(join);
  if (!addrs || !*addrs) return std::nullopt;
  log::Debug("peer at {} speaks the relay extension, advertising {} addresses", seen, (*addrs)->size());
  return ReachMember{.ID = {}, .Seen = seen, .Addrs = std::move(**addrs)};
}

}  // namespace nubix::tcp
