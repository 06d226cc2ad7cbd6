#pragma once
// A set of chunk indexes in pages of PAGE_CHUNKS bits, each page allocated
// when its first chunk is added and freed with its last: memory follows the
// chunks held in the set, never the highest index named. Pages are ordered,
// so that the k-th chunk is found by walking page counts, not chunks.

#include <array>
#include <bit>
#include <cstdint>
#include <map>
#include <optional>

namespace nubix::chunks {

class chunkSet {
 public:
  static constexpr std::int64_t PAGE_CHUNKS = 4096;
  static constexpr int PAGE_WORDS = PAGE_CHUNKS / 64;

  bool contains(std::int64_t index) const;
  bool insert(std::int64_t index);  // false when it was there already
  bool erase(std::int64_t index);   // false when it was not there
  // Adds the indexes below `count`, a word at a time.
  void insertFirst(std::int64_t count);
  void clear();
  std::int64_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  std::size_t pageCount() const { return pages_.size(); }
  // Whether adding `index` would begin a page.
  bool beginsPage(std::int64_t index) const { return !find(index / PAGE_CHUNKS); }

  // The `k`-th smallest index (from 0), if the set holds more than k.
  std::optional<std::int64_t> nth(std::int64_t k) const;

  // Moves the indexes of `mask` that this set holds into `to` (or drops them
  // when `to` is null), a page's worth of words at a time.
  void moveInto(chunkSet* to, const chunkSet& mask);

  // Calls `f(index)` for every index, ascending.
  template <class F>
  void forEach(F&& f) const {
    for (const auto& [key, p] : pages_) eachBit(key, p.words, f);
  }

 private:
  struct page {
    std::array<std::uint64_t, PAGE_WORDS> words{};
    std::int64_t count = 0;
  };
  // Calls `f(index)` for each set bit of `words`, a page's worth at `key`.
  template <class F>
  static void eachBit(std::int64_t key, const std::array<std::uint64_t, PAGE_WORDS>& words, F&& f) {
    for (int w = 0; w < PAGE_WORDS; ++w) {
      for (std::uint64_t bits = words[w]; bits != 0; bits &= bits - 1)
        f(key * PAGE_CHUNKS + w * 64 + std::countr_zero(bits));
    }
  }
  // The `k`-th set bit (from 0) of a page's words; k below their count.
  static std::int64_t nthBit(std::int64_t key, const std::array<std::uint64_t, PAGE_WORDS>& words,
                             std::int64_t k);

  // The page last looked at: runs of nearby chunks find their page at once.
  // A copy starts without one. (Not safe for concurrent readers.)
  struct lastPage {
    lastPage() = default;
    lastPage(const lastPage&) {}
    lastPage& operator=(const lastPage&) {
      key = -1;
      at = nullptr;
      return *this;
    }
    std::int64_t key = -1;
    page* at = nullptr;
  };
  page* find(std::int64_t key) const;

  std::map<std::int64_t, page> pages_;  // by index / PAGE_CHUNKS
  std::int64_t count_ = 0;
  mutable lastPage last_;
};

}  // namespace nubix::chunks
