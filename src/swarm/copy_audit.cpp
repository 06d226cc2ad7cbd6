#include "swarm/copy_audit.h"

namespace nubix::swarm {

std::unordered_map<linkId, std::int64_t> provenWrong(const std::vector<failedCopy>& copies,
                                                     const std::vector<std::uint64_t>& verified) {
  std::unordered_map<linkId, std::int64_t> wrong;
  for (const auto& copy : copies) {
    for (const auto& [link, chunks] : copy.suppliers) {
      std::int64_t n = 0;
      chunks.forEach([&](std::int64_t index) {
        auto i = static_cast<std::size_t>(index);
        n += i < copy.digests.size() && i < verified.size() && copy.digests[i] != verified[i];
      });
      if (n > 0) wrong[link] += n;
    }
  }
  return wrong;
}

}  // namespace nubix::swarm
