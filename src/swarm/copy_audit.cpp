#include "swarm/copy_audit.h"

#include <algorithm>

namespace nubix::swarm {

std::unordered_map<linkId, std::int64_t> provenWrong(const std::vector<failedCopy>& copies,
                                                     const std::vector<std::uint64_t>& verified) {
  std::unordered_map<linkId, std::int64_t> wrong;
  for (const auto& copy : copies) {
    for (const auto& [link, chunks] : copy.suppliers) {
      std::int64_t n = 0;
      chunks.forEach([&](std::int64_t index) {
        auto i = static_cast<std::size_t>(index);
        // An index beyond either list counts nothing. With digests {5,7,9} against verified
        // {5,8,9}, a supplier of chunks 1 and 2 gets n = 1.
        n += i < copy.digests.size() && i < verified.size() && copy.digests[i] != verified[i];
      });
      if (n > 0) wrong[link] += n;
    }
  }
  return wrong;
}

std::unordered_map<linkId, chunkSet> agreedChunks(const std::vector<failedCopy>& copies) {
  // Each copy's supplier by chunk index.
  std::vector<std::vector<linkId>> by(copies.size());
  for (std::size_t c = 0; c < copies.size(); ++c) {
    by[c].assign(copies[c].digests.size(), nullptr);
    for (const auto& [link, chunks] : copies[c].suppliers) {
      chunks.forEach([&, l = link](std::int64_t index) {
        if (static_cast<std::size_t>(index) < by[c].size()) by[c][static_cast<std::size_t>(index)] = l;
      });
    }
  }
  std::unordered_map<linkId, chunkSet> agreed;
  for (std::size_t a = 0; a < copies.size(); ++a) {
    for (std::size_t b = a + 1; b < copies.size(); ++b) {
      const std::size_t n = std::min(by[a].size(), by[b].size());
      for (std::size_t i = 0; i < n; ++i) {
        linkId x = by[a][i], y = by[b][i];
        if (!x || !y || x == y || copies[a].digests[i] != copies[b].digests[i]) continue;
        agreed[x].insert(static_cast<std::int64_t>(i));
        agreed[y].insert(static_cast<std::int64_t>(i));
      }
    }
  }
  return agreed;
}

}  // namespace nubix::swarm
