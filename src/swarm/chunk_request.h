#pragma once
// A request picked under the client's lock and sent after it is released.

#include <cstdint>
#include <memory>
#include <string>

namespace nubix::swarm {

struct peerLink;

struct chunkRequest {
  std::shared_ptr<peerLink> link;
  std::string fileId;
  std::int64_t offset;
};

}  // namespace nubix::swarm
