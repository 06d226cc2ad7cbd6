// Withdrawing a file that failed its check (see picker.h): every chunk is
// missing again, and the chunks a link supplied to the failed copy are
// asked of other holders while some other live link announced them. Such a
// chunk is taken out of the supplier's announcements (into `avoided`), so
// the levels, the seeds and the picks all see it as held by the others
// only; it is the supplier's again once no one else announces it. What a
// link supplied to each failed copy adds up, except where two links sent
// a chunk alike (`agreed`): that chunk is asked of those links only.
// First, the link that supplied most of the failed copy is asked next for
// nothing another holds, where others hold some of what it supplied: a
// holder sending junk is asked first where it is no seed, and would
// otherwise win the chunks the others had supplied.
#include "picker/picker.h"

namespace nubix::picker {
namespace {

// The link that supplied more chunks than any other; null on a tie.
linkId mostSupplied(const std::unordered_map<linkId, chunks::chunkSet>& supplied) {
  linkId top = nullptr;
  std::int64_t most = 0;
  bool tied = false;
  for (const auto& [link, chunks] : supplied) {
    if (chunks.size() == most) tied = true;
    if (chunks.size() <= most) continue;
    top = link;
    most = chunks.size();
    tied = false;
  }
  return tied ? nullptr : top;
}

}  // namespace

bool chunkPicker::heldElsewhere(const fileState& file, linkId link, std::int64_t index) const {
  for (const auto& [other, theirs] : file.links) {
    if (other != link && theirs->announced.contains(index) && !theirs->refused.contains(index)) return true;
  }
  return false;
}

void chunkPicker::relevel(fileState& file) {
  file.open.clear();
  file.seeds = 0;
  for (auto& [link, mine] : file.links) {
    mine->open.clear();
    file.seeds += mine->announced.size() == file.chunks;
  }
  for (std::int64_t index = 0; index < file.chunks; ++index) {
    if (file.held.contains(index) || file.pending.count(index)) continue;
    reopen(file, index);
  }
}

void chunkPicker::setAside(fileState& file, linkId link, std::int64_t index) {
  auto mine = file.links.find(link);
  if (mine == file.links.end() || !mine->second->announced.contains(index) ||
      !heldElsewhere(file, link, index))
    return;
  mine->second->announced.erase(index);
  mine->second->avoided.insert(index);
}

void chunkPicker::setAsideMostSupplied(fileState& file,
                                       const std::unordered_map<linkId, chunks::chunkSet>& supplied) {
  linkId top = mostSupplied(supplied);
  if (!top) return;
  auto mine = file.links.find(top);
  if (mine == file.links.end()) return;
  // Only where others hold some of what it supplied: else the next copy
  // would be this one again, and the other suppliers' chunks are better
  // asked of it.
  bool movable = false;
  supplied.at(top).forEach([&](std::int64_t index) { movable = movable || heldElsewhere(file, top, index); });
  if (!movable) return;
  chunks::chunkSet announced = mine->second->announced;  // copied: setAside takes from it
  announced.forEach([&](std::int64_t index) { setAside(file, top, index); });
}

std::unordered_map<linkId, chunks::chunkSet> chunkPicker::withdraw(const std::string& fileId) {
  auto found = files_.find(fileId);
  if (found == files_.end()) return {};
  auto& file = found->second;
  auto supplied = std::move(file.supplied);
  file.supplied.clear();
  file.held.clear();
  file.complete = false;
  file.withdrawn = true;
  file.firstMissing = 0;
  setAsideMostSupplied(file, supplied);
  for (const auto& [link, chunks] : supplied)
    chunks.forEach([&, l = link](std::int64_t index) { setAside(file, l, index); });
  relevel(file);
  return supplied;
}

void chunkPicker::preferAgreed(const std::string& fileId,
                               const std::unordered_map<linkId, chunks::chunkSet>& agreed) {
  auto found = files_.find(fileId);
  if (found == files_.end() || agreed.empty()) return;
  auto& file = found->second;
  auto agrees = [&](linkId link, std::int64_t index) {
    auto a = agreed.find(link);
    return a != agreed.end() && a->second.contains(index);
  };
  // Theirs again, whatever they supplied...
  for (const auto& [link, chunks] : agreed) {
    auto mine = file.links.find(link);
    if (mine == file.links.end()) continue;
    chunks.forEach([&](std::int64_t index) {
      if (mine->second->avoided.erase(index)) mine->second->announced.insert(index);
    });
  }
  // ...and only theirs while one of them holds it.
  for (const auto& [link, chunks] : agreed) {
    auto mine = file.links.find(link);
    if (mine == file.links.end()) continue;
    chunks.forEach([&](std::int64_t index) {
      if (!mine->second->announced.contains(index) || mine->second->refused.contains(index)) return;
      for (const auto& [other, theirs] : file.links) {
        if (agrees(other, index) || !theirs->announced.erase(index)) continue;
        theirs->avoided.insert(index);
      }
    });
  }
  relevel(file);
}

void chunkPicker::restoreAvoided(fileState& file, const linkFile& lost) {
  for (auto& entry : file.links) {
    linkId link = entry.first;  // named, not bound: a lambda below uses it
    linkFile* mine = entry.second;
    if (mine->avoided.empty()) continue;
    std::vector<std::int64_t> back;
    mine->avoided.forEach([&](std::int64_t index) {
      if (lost.announced.contains(index) && !heldElsewhere(file, link, index)) back.push_back(index);
    });
    for (auto index : back) {
      mine->avoided.erase(index);
      mine->announced.insert(index);
    }
    if (!back.empty()) relevel(file);
  }
}

}  // namespace nubix::picker
