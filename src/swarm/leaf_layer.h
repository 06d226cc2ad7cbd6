#pragma once
// The leaf layer of a file being received, fetched from the start one range
// (wire/leaf_messages.h) at a time, each range checked against the file's root
// before it is kept; complete, it becomes the file's tree (digests/chunk_tree.h),
// whose leaves check the chunks and are served on.

#include <cstdint>
#include <memory>
#include <vector>

#include "digests/chunk_tree.h"
#include "error/error.h"
#include "wire/leaf_messages.h"

namespace nubix::swarm {

class leafLayer {
 public:
  leafLayer(digests::Digest root, std::int64_t leaves);

  const digests::Digest& Root() const { return root_; }
  bool Complete() const { return static_cast<std::int64_t>(held_.size()) == total_; }
  // The range to ask for next: from the first leaf not held, of RangeCount
  // leaves (the last one may end in padding).
  std::int64_t NextFirst() const { return static_cast<std::int64_t>(held_.size()); }
  std::int64_t RangeCount() const;
  // Takes the answer to the next range; fails, saying why, when it names
  // another range or does not lead to the root.
  Result<void> Take(const wire::leafMessage& answer);
  // The whole tree, once complete; the leaves move into it.
  std::shared_ptr<const digests::chunkTree> TakeTree();

 private:
  digests::Digest root_;
  std::int64_t total_;
  std::vector<digests::Digest> held_;  // grows range by range, as each is proved
};

}  // namespace nubix::swarm
