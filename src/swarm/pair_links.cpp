// The links to members whose id this side knows (the ones it dialled, the
// punched ones): between one extended pair one link stays (pair_choice.h).
#include <algorithm>

#include "log/log.h"
#include "swarm/client_state.h"
#include "swarm/pair_choice.h"

namespace nubix::swarm {

bool client::keepPairLink(const linkRole& role, const std::shared_ptr<comm::Comm>& conn) {
  if (role.member.empty()) return true;
  std::vector<std::shared_ptr<comm::Comm>> closing;
  bool keep = true;
  {
    std::lock_guard lock(dialedMu_);
    auto& d = dialed_[role.member];
    std::erase_if(d.links, [](const auto& l) { return l.conn.expired(); });
    if (d.extended) {
      const bool selfLower = selfNow_ < role.member;
      for (auto& old : d.links) {
        auto oldConn = old.conn.lock();
        if (!oldConn) continue;
        auto choice =
            ChoosePairLink(selfLower, role.initiates, old.selfInitiates, role.forwarded, old.forwarded);
        if (choice == pairChoice::closeNew) keep = false;
        if (choice == pairChoice::closeOld) closing.push_back(std::move(oldConn));
      }
    }
    if (keep) d.links.push_back({conn, role.initiates, role.forwarded});
  }
  for (const auto& c : closing) {
    log::Debug("closing a second link to peer {}: one link per pair", role.member);
    c->Close();
  }
  if (!keep) log::Debug("not keeping a second link to peer {}: one link per pair", role.member);
  return keep;
}

void client::pairLinkEnded(const linkRole& role, const comm::Comm* conn) {
  if (role.member.empty()) return;
  std::lock_guard lock(dialedMu_);
  auto found = dialed_.find(role.member);
  if (found == dialed_.end()) return;
  std::erase_if(found->second.links, [&](const auto& l) {
    auto c = l.conn.lock();
    return !c || c.get() == conn;
  });
}

}  // namespace nubix::swarm
