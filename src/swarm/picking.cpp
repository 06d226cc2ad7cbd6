// The client's calls into its picker: the requests picked for a link are sent
// to that link once the lock is released. Everything here runs under the
// client's lock and sends nothing.
#include <chrono>
#include <utility>
#include <vector>

#include "swarm/client_state.h"

namespace nubix::swarm {

void client::pickRequests(const std::shared_ptr<peerLink>& link, std::vector<chunkRequest>& out) {
  std::vector<picker::pickedChunk> picked;
  picker_.pick(link.get(), std::chrono::steady_clock::now(), picked);
  for (auto& p : picked) out.push_back({link, std::move(p.fileId), p.offset});
}

void client::pickForAllLinks(std::vector<chunkRequest>& out) {
  for (const auto& [_, record] : links_) pickRequests(record.link, out);
}

}  // namespace nubix::swarm
