#pragma once
// The bookkeeping of one file that is held or being received: which of its
// chunks are on disk. A file being received lives at its final path and full
// size from the start; chunks are written in place in any order, and the
// file's own content is the only record of progress between runs. No file
// handle is kept between calls; a received file's folder is (one handle per
// folder, see folder_handle.h), and every open of a received file goes
// through it without following a link at the file's name.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "error/error.h"
#include "swarm/chunk_geometry.h"
#include "swarm/folder_handle.h"

namespace nubix::swarm {

class ChunkStore;

// Prepares `path` (a folder and a name in it) for receiving a file of `size`
// bytes. Nothing at the name (or at an alternative, see alternative_name.h):
// the file is created, mode 0644,
// and set to full size without writing (sparse). A file of exactly `size`
// bytes: it is resumed, every chunk holding a non-zero byte counts as present
// (this reads the whole file: blocking work). A file of another size is left
// alone and the download goes to the first free alternative name, as it does
// beside anything else (a symbolic link is never followed); the store's Path()
// tells where.
Result<std::shared_ptr<ChunkStore>> OpenChunkStore(const std::string& path, std::int64_t size);

// A store for a file that is seeded whole: every chunk present. Touches no disk.
std::shared_ptr<ChunkStore> SeededChunkStore(std::string path, std::int64_t size);

class ChunkStore {
 public:
  ChunkStore(const ChunkStore&) = delete;
  ChunkStore& operator=(const ChunkStore&) = delete;

  // Where the file is on disk (for a received file, the name chosen when opening).
  const std::string& Path() const { return path_; }
  std::int64_t Size() const { return size_; }

  // These three take only the store's own lock and never block on anything
  // else, so they may be called under a caller's lock.
  bool HasChunk(std::int64_t offset) const;
  std::vector<std::int64_t> HaveOffsets() const;  // ascending
  bool Complete() const;

  // The chunk at `offset` read from disk. Fails with the file system's error;
  // a file shorter than the chunk's end fails too.
  Result<std::string> ReadChunk(std::int64_t offset) const;

  // Writes `data` (exactly the chunk's length) at `offset` and then records
  // the chunk as present; on failure it stays missing.
  Result<void> WriteChunk(std::int64_t offset, std::string_view data);

  // Whether the file's xxhash digest equals `expected`; an error only when the
  // digest cannot be computed.
  Result<bool> VerifyHash(std::string_view expected) const;

 private:
  // A set of chunk indexes, in pages of bits, so that memory follows the
  // chunks held rather than the size a peer announced.
  class ChunkSet {
   public:
    bool contains(std::int64_t index) const;
    bool insert(std::int64_t index);  // false when it was there already
    void insertFirst(std::int64_t count);
    std::int64_t size() const { return count_; }
    std::vector<std::int64_t> indexes() const;

   private:
    static constexpr std::int64_t PAGE_BITS = 4096;
    using Page = std::array<std::uint64_t, PAGE_BITS / 64>;
    std::unordered_map<std::int64_t, Page> pages_;
    std::int64_t count_ = 0;
  };

  ChunkStore(std::string path, std::int64_t size) : path_(std::move(path)), name_(path_), size_(size) {}
  ChunkStore(std::shared_ptr<const FolderHandle> folder, std::string path, std::string name,
             std::int64_t size)
      : folder_(std::move(folder)), path_(std::move(path)), name_(std::move(name)), size_(size) {}
  // Opens the file: a received one relative to its folder, never through a
  // link (nor blocking on a FIFO put in its place); a seeded one by its path.
  int openFile(int flags) const;
  Result<void> scan(int fd);
  void record(std::int64_t offset);

  friend Result<std::shared_ptr<ChunkStore>> OpenChunkStore(const std::string&, std::int64_t);
  friend std::shared_ptr<ChunkStore> SeededChunkStore(std::string, std::int64_t);

  mutable std::mutex mu_;                             // guards have_ only
  const std::shared_ptr<const FolderHandle> folder_;  // a received file's folder; none when seeded
  const std::string path_;
  const std::string name_;  // relative to folder_ (the path when seeded)
  const std::int64_t size_;
  ChunkSet have_;
};

}  // namespace nubix::swarm
