#include "swarm/leaf_layer.h"

#include <algorithm>

namespace nubix::swarm {

leafLayer::leafLayer(digests::Digest root, std::int64_t leaves) : root_(root), total_(leaves) {}

std::int64_t leafLayer::RangeCount() const {
  return std::min(wire::MAX_LEAF_RANGE, digests::TreeWidth(total_));
}

Result<void> leafLayer::Take(const wire::leafMessage& answer) {
  if (Complete()) return Fail("leaves: every leaf is held already");
  if (answer.first != NextFirst() || answer.count != RangeCount())
    return Fail(fmt::format("leaves: range {}+{} was not asked for (asked {}+{})", answer.first, answer.count,
                            NextFirst(), RangeCount()));
  if (!digests::RangeHolds(root_, total_, answer.first, answer.count, answer.leaves, answer.proof))
    return Fail(fmt::format("leaves {}+{} do not lead to the file's root", answer.first, answer.count));
  // All of it at once, as the fetch's turn reserved it: growing range by
  // range would take up to twice as much for a while.
  if (held_.empty()) held_.reserve(static_cast<std::size_t>(total_));
  held_.insert(held_.end(), answer.leaves.begin(), answer.leaves.end());
  return {};
}

std::shared_ptr<const digests::chunkTree> leafLayer::TakeTree() {
  if (!Complete()) return nullptr;
  return std::make_shared<const digests::chunkTree>(std::move(held_));
}

}  // namespace nubix::swarm
