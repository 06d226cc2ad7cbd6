// Asking a second holder (see picker.h): a link with free slots and nothing
// else to ask for takes chunks pending with other links that are due it,
// longest waiting first. The first copy to arrive is taken (delivered frees
// the other link's slot); the later one is dropped as unasked.
#include <algorithm>

#include "chunks/chunk_geometry.h"
#include "picker/picker.h"

namespace nubix::picker {

bool chunkPicker::reaskDue(const fileState& file, const pendingChunk& p, const linkPace& asker,
                           clock::time_point now) const {
  if (now - p.since < REASK_AFTER) return false;
  if (file.chunks - file.held.size() <= ENDGAME_CHUNKS) return true;
  auto holder = links_.find(p.link);
  auto held = file.links.find(p.link);
  if (holder == links_.end() || held == file.links.end() || held->second->announced.size() == file.chunks)
    return false;
  if (asker.chunkInterval.count() == 0) return false;
  const linkPace& slow = holder->second.pace;
  auto pace = slow.chunkInterval.count() > 0 ? slow.chunkInterval : now - slow.busySince;
  return pace >= REASK_GAIN * asker.chunkInterval;
}

void chunkPicker::reask(linkId link, linkState& state, std::size_t room, clock::time_point now,
                        std::vector<pickedChunk>& out) {
  struct due {
    clock::time_point since;
    const std::string* fileId;
    std::int64_t index;
  };
  std::vector<due> found;
  for (const auto& [id, mine] : state.files) {
    const auto& file = files_.at(id);
    if (file.complete || file.withdrawn) continue;
    for (const auto& [index, p] : file.pending) {
      if (p.writing || p.second || p.link == link || !mine.announced.contains(index) ||
          mine.refused.contains(index) || !reaskDue(file, p, state.pace, now))
        continue;
      found.push_back({p.since, &id, index});
    }
  }
  auto take = std::min(room, found.size());
  std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(take), found.end(),
                    [](const due& a, const due& b) { return a.since < b.since; });
  for (std::size_t i = 0; i < take; ++i) {
    files_.at(*found[i].fileId).pending.at(found[i].index).second = link;
    if (state.pace.outstanding++ == 0) state.pace.busySince = now;
    out.push_back({*found[i].fileId, found[i].index * chunks::CHUNK_SIZE});
  }
}

}  // namespace nubix::picker
