#include "picker/copy_audit.h"

namespace nubix::picker {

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

std::unordered_map<linkId, chunks::chunkSet> agreedChunks(const std::vector<failedCopy>& copies) {
  std::unordered_map<linkId, chunks::chunkSet> agreed;
  for (std::size_t a = 0; a < copies.size(); ++a) {
    for (std::size_t b = a + 1; b < copies.size(); ++b) {
      const auto& x = copies[a];
      const auto& y = copies[b];
      for (const auto& [xLink, xChunks] : x.suppliers) {
        for (const auto& [yLink, yChunks] : y.suppliers) {
          if (xLink == yLink) continue;
          xChunks.forEach([&, xl = xLink, yl = yLink, &ys = yChunks](std::int64_t index) {
            auto i = static_cast<std::size_t>(index);
            if (!ys.contains(index) || i >= x.digests.size() || i >= y.digests.size() ||
                x.digests[i] != y.digests[i])
              return;
            agreed[xl].insert(index);
            agreed[yl].insert(index);
          });
        }
      }
    }
  }
  return agreed;
}

}  // namespace nubix::picker
