/*
 * Keeps a sparse bitmap in a map of pages, with one total for the set and one count per page.
 * Every change must update both counts and free a page that falls to zero, since `nth` skips pages
 * by their count. Single-index calls go through `find`, which remembers the last page hit, so code
 * that may free pages resets `last_`.
 */
#include "chunks/chunk_set.h"

#include <algorithm>
#include <bit>

namespace nubix::chunks {

namespace {
// Index 4200 lies in page 1 (4200 / 4096), word 1 (104 / 64), bit 40 (4200 % 64). Indexes must not
// be negative, or the shift would be too.
std::uint64_t bitOf(std::int64_t index) { return std::uint64_t{1} << (index % 64); }
int wordOf(std::int64_t index) { return static_cast<int>(index % chunkSet::PAGE_CHUNKS / 64); }
}  // namespace

// Only hits are remembered. Map nodes don't move, so the pointer holds until its page is erased.
chunkSet::page* chunkSet::find(std::int64_t key) const {
  if (key == last_.key) return last_.at;
  auto p = pages_.find(key);
  if (p == pages_.end()) return nullptr;
  last_.key = key;
  last_.at = const_cast<page*>(&p->second);
  return last_.at;
}

bool chunkSet::contains(std::int64_t index) const {
  const page* p = find(index / PAGE_CHUNKS);
  return p && (p->words[wordOf(index)] & bitOf(index)) != 0;
}

bool chunkSet::insert(std::int64_t index) {
  page* p = find(index / PAGE_CHUNKS);
  if (!p) {
    p = &pages_[index / PAGE_CHUNKS];
    last_ = {};
  }
  auto& word = p->words[wordOf(index)];
  if (word & bitOf(index)) return false;
  word |= bitOf(index);
  ++p->count;
  ++count_;
  return true;
}

bool chunkSet::erase(std::int64_t index) {
  page* p = find(index / PAGE_CHUNKS);
  if (!p) return false;
  auto& word = p->words[wordOf(index)];
  if (!(word & bitOf(index))) return false;
  word &= ~bitOf(index);
  --count_;
  if (--p->count == 0) {
    // `p` and `last_.at` point into the page freed here.
    pages_.erase(index / PAGE_CHUNKS);
    last_ = {};
  }
  return true;
}

// Bits may be set already, so each page's count is taken out of the total and recounted.
void chunkSet::insertFirst(std::int64_t count) {
  for (std::int64_t key = 0; key * PAGE_CHUNKS < count; ++key) {
    page& p = pages_[key];
    std::int64_t bits = std::min(PAGE_CHUNKS, count - key * PAGE_CHUNKS);
    count_ -= p.count;
    p.count = 0;
    for (int w = 0; w < PAGE_WORDS; ++w) {
      std::int64_t inWord = std::clamp<std::int64_t>(bits - w * 64, 0, 64);
      // A shift by 64 is undefined, hence the separate case for a full word.
      p.words[w] |= inWord == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << inWord) - 1;
      p.count += std::popcount(p.words[w]);
    }
    count_ += p.count;
  }
  last_ = {};
}

void chunkSet::clear() {
  pages_.clear();
  count_ = 0;
  last_ = {};
}

// This set, `to` and `mask` must be three different sets: pages are erased and counts moved during
// the walk.
void chunkSet::moveInto(chunkSet* to, const chunkSet& mask) {
  last_ = {};
  if (to) to->last_ = {};
  for (const auto& [key, m] : mask.pages_) {
    auto mine = pages_.find(key);
    if (mine == pages_.end()) continue;
    page* there = to ? &to->pages_[key] : nullptr;
    std::int64_t moved = 0;
    for (int w = 0; w < PAGE_WORDS; ++w) {
      std::uint64_t bits = mine->second.words[w] & m.words[w];
      if (bits == 0) continue;
      mine->second.words[w] &= ~bits;
      if (there) there->words[w] |= bits;  // disjoint sets: none of these are there yet
      moved += std::popcount(bits);
    }
    count_ -= moved;
    if ((mine->second.count -= moved) == 0) pages_.erase(mine);
    if (!there) continue;
    to->count_ += moved;
    // `to->pages_[key]` may have made a page that received nothing.
    if ((there->count += moved) == 0) to->pages_.erase(key);
  }
}

std::int64_t chunkSet::nthBit(std::int64_t key, const std::array<std::uint64_t, PAGE_WORDS>& words,
                              std::int64_t k) {
  for (int w = 0; w < PAGE_WORDS; ++w) {
    std::int64_t n = std::popcount(words[w]);
    if (k >= n) {
      k -= n;
      continue;
    }
    std::uint64_t bits = words[w];
    // Each step clears the lowest set bit, so with k = 1 the word 10100 becomes 10000 and gives
    // bit 4.
    for (; k > 0; --k) bits &= bits - 1;
    return key * PAGE_CHUNKS + w * 64 + std::countr_zero(bits);
  }
  return -1;  // not reached when k is below the count
}

std::optional<std::int64_t> chunkSet::nth(std::int64_t k) const {
  if (k < 0 || k >= count_) return std::nullopt;
  for (const auto& [key, p] : pages_) {
    if (k < p.count) return nthBit(key, p.words, k);
    k -= p.count;
  }
  return std::nullopt;
}

}  // namespace nubix::chunks
