// The chunk picker (see picker.h). A pick looks only at the chunks it picks
// and the page counts that lead to them: for a seed, in the file's level of
// chunks that only seeds hold, at this member's place; for a partial holder,
// at random in the lowest level of its own open chunks. Keeping those levels
// costs a look at each live link of the file whenever a chunk changes level.
#include "picker/picker.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "chunks/chunk_geometry.h"

namespace nubix::picker {

namespace {

// Moves the chunks of `mask` in `open` one level down (from level 1: out).
void dropLevel(std::map<std::uint32_t, chunks::chunkSet>& open, const chunks::chunkSet& mask) {
  for (auto level = open.begin(); level != open.end();) {
    chunks::chunkSet* below = level->first > 1 ? &open[level->first - 1] : nullptr;
    level->second.moveInto(below, mask);
    if (below && below->empty()) open.erase(level->first - 1);
    level = level->second.empty() ? open.erase(level) : std::next(level);
  }
}

// Moves `index` from level `from` of `open`, where it may be, to level `to`
// (level 0: in none).
void moveLevel(std::map<std::uint32_t, chunks::chunkSet>& open, std::int64_t index, std::uint32_t from,
               std::uint32_t to) {
  if (auto level = open.find(from); from > 0 && level != open.end()) {
    level->second.erase(index);
    if (level->second.empty()) open.erase(level);
  }
  if (to > 0) open[to].insert(index);
}

// The index of the `e`-th chunk of `set` that is not in `refused`.
std::int64_t nthNotRefused(const chunks::chunkSet& set, const chunks::chunkSet& refused, std::int64_t e) {
  // k is the rank in `set`; each refused chunk at or before it pushes it on.
  for (std::int64_t k = e;;) {
    std::int64_t at = *set.nth(k);
    std::int64_t skipped = 0;
    refused.forEach([&](std::int64_t i) { skipped += i <= at && set.contains(i); });
    if (k == e + skipped) return at;
    k = e + skipped;
  }
}

}  // namespace

void chunkPicker::addFile(const std::string& id, std::int64_t size, std::span<const std::int64_t> held) {
  auto [it, added] = files_.try_emplace(id);
  if (!added) return;
  auto& file = it->second;
  file.size = size;
  file.chunks = chunks::ChunkCount(size);
  for (auto offset : held) {
    if (chunks::IsChunkOffset(size, offset)) file.held.insert(offset / chunks::CHUNK_SIZE);
  }
  file.complete = file.held.size() == file.chunks;
}

void chunkPicker::inFileOrder(const std::string& id, std::int64_t window) {
  auto found = files_.find(id);
  if (found == files_.end()) return;
  auto& file = found->second;
  file.orderWindow = window;
  while (file.firstMissing < file.chunks && file.held.contains(file.firstMissing)) ++file.firstMissing;
}

std::uint32_t chunkPicker::holdersOf(const fileState& file, std::int64_t index) const {
  std::uint32_t n = 0;
  for (const auto& [link, mine] : file.links) n += mine->announced.contains(index);
  return n;
}

std::uint32_t chunkPicker::openLevel(const fileState& file, std::int64_t index) const {
  for (const auto& [level, set] : file.open) {
    if (set.contains(index)) return level;
  }
  return 0;
}

void chunkPicker::moveOpen(fileState& file, std::int64_t index, std::uint32_t from, std::uint32_t to) {
  moveLevel(file.open, index, from, to);
  for (auto& [link, mine] : file.links) {
    if (mine->announced.size() == file.chunks || !mine->announced.contains(index) ||
        mine->refused.contains(index))
      continue;
    moveLevel(mine->open, index, from, to);
  }
}

// A chunk that is missing and no longer pending becomes a candidate again.
void chunkPicker::reopen(fileState& file, std::int64_t index) {
  moveOpen(file, index, 0, holdersOf(file, index));
}

bool chunkPicker::announce(linkId link, const std::string& fileId, std::span<const std::int64_t> offsets) {
  // A complete file's announcements are kept too: it may be withdrawn.
  auto found = files_.find(fileId);
  if (found == files_.end()) return true;
  auto& file = found->second;
  auto& state = links_[link];
  if (state.overCap) return true;
  auto& mine = state.files[fileId];
  file.links[link] = &mine;
  for (auto offset : offsets) {
    if (!chunks::IsChunkOffset(file.size, offset)) continue;
    auto index = offset / chunks::CHUNK_SIZE;
    if (mine.announced.contains(index) || mine.avoided.contains(index)) continue;
    bool newPage = mine.announced.beginsPage(index);
    if (state.chunks >= MAX_ANNOUNCED_CHUNKS_PER_LINK ||
        (newPage && state.pages >= MAX_ANNOUNCED_PAGES_PER_LINK)) {
      state.overCap = true;
      return false;
    }
    state.pages += newPage;
    ++state.chunks;
    mine.announced.insert(index);
    if (!file.held.contains(index) && !file.pending.count(index)) {
      auto level = openLevel(file, index);
      moveOpen(file, index, level, level + 1);
    }
    if (mine.announced.size() == file.chunks) {
      ++file.seeds;
      mine.open.clear();
    }
  }
  return true;
}

void chunkPicker::linkLost(linkId link) {
  auto found = links_.find(link);
  if (found == links_.end()) return;
  for (const auto& [id, mine] : found->second.files) {
    auto& file = files_.at(id);
    file.links.erase(link);
    file.supplied.erase(link);
    if (mine.announced.size() == file.chunks) --file.seeds;
    // Every open chunk it announced drops a level, in the file and in the
    // other links' own levels, a page of words at a time.
    dropLevel(file.open, mine.announced);
    for (auto& [other, theirs] : file.links) dropLevel(theirs->open, mine.announced);
    for (auto p = file.pending.begin(); p != file.pending.end();) {
      if (p->second.second == link) p->second.second = nullptr;
      if (p->second.link != link || p->second.writing) {
        ++p;
        continue;
      }
      if (p->second.second) {  // still asked of another link
        p->second.link = std::exchange(p->second.second, nullptr);
        ++p;
        continue;
      }
      auto index = p->first;
      p = file.pending.erase(p);
      reopen(file, index);
    }
    restoreAvoided(file, mine);
  }
  links_.erase(found);
}

// The chunks nobody but the seeds holds, in file order: this member takes
// them from its own place in the room, so that members asking at the same
// time ask for different ones however few are left.
void chunkPicker::offerFromSeed(const fileState& file, const linkFile& mine, const std::string& id,
                                bestCandidates& best) {
  auto level = file.open.find(file.seeds);
  if (level == file.open.end()) return;
  const chunks::chunkSet& only = level->second;
  std::int64_t refusedHere = 0;
  mine.refused.forEach([&](std::int64_t i) { refusedHere += only.contains(i); });
  auto left = static_cast<std::size_t>(only.size() - refusedHere);
  std::size_t room = std::min(left, best.room());
  for (std::size_t order = 0; order < room; ++order) {
    auto e = static_cast<std::int64_t>(place_.SweepItem(order, left));
    std::int64_t index = mine.refused.empty() ? *only.nth(e) : nthNotRefused(only, mine.refused, e);
    best.offer({file.seeds, static_cast<std::uint32_t>(order), &id, index * chunks::CHUNK_SIZE});
  }
}

// The open chunks of the file's window that this link announced, lowest
// first: ranked ahead of every other candidate, in file order.
void chunkPicker::offerInOrder(const fileState& file, const linkFile& mine, const std::string& id,
                               bestCandidates& best) {
  const std::int64_t end = std::min(file.chunks, file.firstMissing + file.orderWindow);
  for (std::int64_t index = file.firstMissing; index < end; ++index) {
    if (file.held.contains(index) || file.pending.count(index) || !mine.announced.contains(index) ||
        mine.refused.contains(index))
      continue;
    best.offer({0, static_cast<std::uint32_t>(index - file.firstMissing), &id, index * chunks::CHUNK_SIZE});
  }
}

// The rarest chunks this link announced, `room` at most, each with the tie it
// would have drawn among all of its level: the smallest of as many uniform
// draws as the level has chunks this link may be asked for.
void chunkPicker::offerFromPartial(const linkFile& mine, const std::string& id, std::size_t room,
                                   bestCandidates& best) {
  for (const auto& [holders, set] : mine.open) {
    if (room == 0) return;
    const std::int64_t n = set.size();
    auto k = static_cast<std::int64_t>(std::min<std::size_t>(room, static_cast<std::size_t>(n)));
    std::vector<std::int64_t> ranks;
    std::uniform_int_distribution<std::int64_t> anyRank(0, n - 1);
    while (static_cast<std::int64_t>(ranks.size()) < k) {
      auto r = anyRank(rng_);
      if (std::find(ranks.begin(), ranks.end(), r) == ranks.end()) ranks.push_back(r);
    }
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    double tie = 0;
    for (std::int64_t i = 0; i < k; ++i) {
      // The next smallest of n - i uniform draws above `tie`.
      tie += (1 - tie) * (1 - std::pow(unit(rng_), 1.0 / static_cast<double>(n - i)));
      auto scaled = std::min(tie * 4294967296.0, 4294967295.0);
      best.offer({holders, static_cast<std::uint32_t>(scaled), &id, *set.nth(ranks[i]) * chunks::CHUNK_SIZE});
    }
    room -= static_cast<std::size_t>(k);
  }
}

void chunkPicker::pick(linkId link, clock::time_point now, std::vector<pickedChunk>& out) {
  auto found = links_.find(link);
  if (found == links_.end() || writing_ >= MAX_CHUNKS_WRITING) return;
  auto& state = found->second;
  int room = state.pace.window() - state.pace.outstanding;
  if (room <= 0) return;
  bestCandidates best(static_cast<std::size_t>(room));
  for (const auto& [id, mine] : state.files) {
    const auto& file = files_.at(id);
    if (file.complete) continue;
    if (file.orderWindow > 0) {
      offerInOrder(file, mine, id, best);
    } else if (mine.announced.size() == file.chunks) {
      offerFromSeed(file, mine, id, best);
    } else {
      offerFromPartial(mine, id, best.room(), best);
    }
  }
  for (const auto& c : best.best()) {
    auto& file = files_.at(*c.fileId);
    auto index = c.offset / chunks::CHUNK_SIZE;
    moveOpen(file, index, file.orderWindow > 0 ? openLevel(file, index) : c.holders, 0);
    file.pending[index] = pendingChunk{link, nullptr, now, false};
    if (state.pace.outstanding++ == 0) state.pace.busySince = now;
    out.push_back({*c.fileId, c.offset});
  }
  if (best.best().size() < best.room()) reask(link, state, best.room() - best.best().size(), now, out);
}

delivery chunkPicker::delivered(linkId link, const std::string& fileId, std::int64_t offset,
                                std::size_t length, clock::time_point now) {
  auto found = files_.find(fileId);
  if (found == files_.end() || !chunks::IsChunkOffset(found->second.size, offset)) return delivery::unasked;
  auto& file = found->second;
  auto index = offset / chunks::CHUNK_SIZE;
  auto pending = file.pending.find(index);
  if (pending == file.pending.end() || pending->second.writing ||
      (pending->second.link != link && pending->second.second != link)) {
    return delivery::unasked;  // also the later of two copies: dropped
  }
  auto& p = pending->second;
  linkId other = p.link == link ? p.second : p.link;
  auto& state = links_.at(link);
  state.pace.noteDelivery(now);
  --state.pace.outstanding;
  if (static_cast<std::int64_t>(length) != chunks::ChunkLength(file.size, offset)) {
    state.files.at(fileId).refused.insert(index);
    if (other) {
      p = pendingChunk{other, nullptr, p.since, false};  // the other copy may still come
    } else {
      file.pending.erase(pending);
      reopen(file, index);
    }
    return delivery::refused;
  }
  // The other link's copy, if it comes, is dropped: its slot is free now.
  if (other) --links_.at(other).pace.outstanding;
  p = pendingChunk{link, nullptr, p.since, true};
  ++writing_;
  return delivery::taken;
}

bool chunkPicker::written(const std::string& fileId, std::int64_t offset, bool ok) {
  auto& file = files_.at(fileId);
  auto index = offset / chunks::CHUNK_SIZE;
  auto pending = file.pending.find(index);
  linkId from = pending == file.pending.end() ? nullptr : pending->second.link;
  if (pending != file.pending.end()) file.pending.erase(pending);
  bool wasFull = writing_-- >= MAX_CHUNKS_WRITING;
  if (!ok) {
    reopen(file, index);
    return true;
  }
  if (file.links.count(from)) file.supplied[from].insert(index);
  file.held.insert(index);
  if (file.held.size() == file.chunks) {
    file.complete = true;
    file.open.clear();
  }
  bool moved = false;
  while (file.orderWindow > 0 && file.firstMissing < file.chunks && file.held.contains(file.firstMissing)) {
    ++file.firstMissing;
    moved = true;
  }
  return wasFull || moved;
}

bool chunkPicker::complete(const std::string& fileId) const {
  auto found = files_.find(fileId);
  return found != files_.end() && found->second.complete;
}

bool chunkPicker::hasSource(const std::string& fileId) const {
  auto found = files_.find(fileId);
  return found != files_.end() && (!found->second.pending.empty() || !found->second.open.empty());
}

bool chunkPicker::rejected(linkId link, const std::string& fileId, std::int64_t offset) {
  if (auto state = links_.find(link); state != links_.end()) {
    if (auto mine = state->second.files.find(fileId); mine != state->second.files.end())
      mine->second.refused.insert(offset / chunks::CHUNK_SIZE);
  }
  return written(fileId, offset, false);
}

const linkPace* chunkPicker::pace(linkId link) const {
  auto found = links_.find(link);
  return found == links_.end() ? nullptr : &found->second.pace;
}

bool chunkPicker::othersHoldPendingOf(linkId link) const {
  auto found = links_.find(link);
  if (found == links_.end()) return true;
  for (const auto& [id, mine] : found->second.files) {
    const auto& file = files_.at(id);
    for (const auto& [index, p] : file.pending) {
      if (p.link != link || p.writing) continue;
      bool held = std::any_of(file.links.begin(), file.links.end(), [&, chunk = index](const auto& other) {
        return other.first != link && other.second->announced.contains(chunk);
      });
      if (!held) return false;
    }
  }
  return true;
}

}  // namespace nubix::picker
