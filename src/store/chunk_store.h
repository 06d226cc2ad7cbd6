#pragma once
// The bookkeeping of one file that is held or being received: which of its
// chunks are on disk. A file being received lives at its final path and full
// size from the start; chunks are written in place in any order. Beside it a
// partial-download record (part_record.h) says that nubix made the file and
// for which file; with it, the file's own content is the record of progress
// between runs. No file handle is kept between calls; a received file's
// folder is (one handle per folder, see folder_handle.h), and every open of a
// received file goes through it without following a link at the file's name.
// A streamed file (OpenStreamStore) touches no disk: its chunks go to a
// stream sink and only the record of which arrived is kept.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chunks/chunk_geometry.h"
#include "chunks/chunk_set.h"
#include "error/error.h"
#include "store/folder_handle.h"
#include "store/part_record.h"
#include "store/prefix_digest.h"
#include "store/subfolder.h"
#include "store/tree_path.h"

namespace nubix::store {

class ChunkStore;
class StreamSink;

// The check of a file that is complete when its store is opened.
enum class Verdict {
  unchecked,  // not complete at open: checked once its last chunk is written
  verified,   // complete, and its digest matches
  failed,     // complete, a download of nubix's, and its digest does not match
};

struct OpenedStore {
  std::shared_ptr<ChunkStore> store;
  bool resumed = false;  // a partial download of this file, by its record, was taken up
  Verdict verdict = Verdict::unchecked;
};

// Prepares `path` (a folder and a name in it) for receiving `file`, at the
// first name that is not taken (alternative_name.h), and checks a file that is
// complete at open against its digest (blocking work, as is resuming: both
// read the whole file):
// - nothing there: the file is created, mode 0644, its record written, and
//   set to full size without writing (sparse);
// - a partial download of this file (its record matches): resumed, every
//   chunk holding a non-zero byte counts as present; when that is every
//   chunk but the digest fails, none counts (verdict failed) and all are
//   fetched again into it;
// - a file of the right size without a record: if its digest matches it is
//   the finished file (every chunk present, nothing is written); otherwise
//   the name counts as taken.
// A file to receive has its disk blocks reserved at open (for a resumed one,
// those it lacks), so that the files being received fit together or fail at
// open: one that does not fit fails with ErrorKind::no_space and an error
// naming it with what it needs and what is free (a new one is removed).
// The store's Path() tells where.
Result<OpenedStore> OpenChunkStore(const std::string& path, const FileIdentity& file);

// The same for the file of a received tree at `place` below the output folder
// `outDir`; its folders are made where missing (subfolder.h), and a name
// taken there is given an alternative in the same folder.
Result<OpenedStore> OpenChunkStore(const std::string& outDir, const treePlace& place,
                                   const FileIdentity& file);

// A store for a file that is seeded whole: every chunk present. Touches no disk.
std::shared_ptr<ChunkStore> SeededChunkStore(std::string path, std::int64_t size);

// A store for `file` received onto `sink` (see stream_sink.h): nothing held
// yet, its Path() the sink's name; an empty file is checked at once.
Result<OpenedStore> OpenStreamStore(const FileIdentity& file, std::shared_ptr<StreamSink> sink);

class ChunkStore {
 public:
  ChunkStore(const ChunkStore&) = delete;
  ChunkStore& operator=(const ChunkStore&) = delete;

  // Where the file is on disk (for a received file, the name chosen when opening).
  const std::string& Path() const { return path_; }
  std::int64_t Size() const { return size_; }
  // Whether the file goes to a stream sink (OpenStreamStore), not to disk.
  bool Streamed() const { return sink_ != nullptr; }

  // These three take only the store's own lock and never block on anything
  // else, so they may be called under a caller's lock. A streamed file has
  // no chunk to read back: HasChunk is false for each.
  bool HasChunk(std::int64_t offset) const;
  std::vector<std::int64_t> HaveOffsets() const;  // ascending
  bool Complete() const;
  std::int64_t HeldChunks() const;
  // Bytes of the chunks not held.
  std::int64_t MissingBytes() const;

  // The chunk at `offset` read from disk. Fails with the file system's error;
  // a file shorter than the chunk's end fails too.
  Result<std::string> ReadChunk(std::int64_t offset) const;
  // The same, read straight into `parts`, which together hold exactly the
  // chunk's length, in order (say, the blocks of its frames).
  Result<void> ReadChunkInto(std::int64_t offset, std::span<const std::span<char>> parts) const;

  // Writes `data` (exactly the chunk's length) at `offset` and then records
  // the chunk as present; on failure it stays missing, and what part of it
  // was written is undone where the file system allows, so that a resumed
  // download does not take it for received. A full disk fails with
  // ErrorKind::no_space. A streamed file's chunk goes to its sink.
  Result<void> WriteChunk(std::int64_t offset, std::string_view data);

  // Whether the file's xxhash digest equals `expected`; an error only when the
  // digest cannot be computed. A received file that matches is finished: its
  // partial-download record is removed. A streamed file's digest is that of
  // what its sink wrote.
  Result<bool> VerifyHash(std::string_view expected);

  // The XXH64 of each chunk as it lies on disk, by index (a received file
  // only). Blocking: it reads the whole file.
  Result<std::vector<std::uint64_t>> ChunkDigests() const;
  // After a failed check: no chunk counts as held, and the file's content is
  // made holes (zeros where the file system cannot), so that a resumed
  // download takes none of it either. Its record stays until it verifies.
  void Withdraw();
  // Rewrites the file's partial-download record for `file` (another digest,
  // when its fetch moves to another claim), so that a run that learns the
  // file under it resumes what is on disk. A seeded or streamed file has none.
  Result<void> RecordFor(const FileIdentity& file);

 private:
  ChunkStore(std::string path, std::int64_t size) : path_(std::move(path)), name_(path_), size_(size) {}
  ChunkStore(std::shared_ptr<const FolderHandle> folder, std::vector<std::string> folders, std::string path,
             std::string name, std::int64_t size)
      : folder_(std::move(folder)),
        folders_(std::move(folders)),
        path_(std::move(path)),
        name_(std::move(name)),
        size_(size),
        digest_(std::make_unique<prefixDigest>(size)) {}
  // Opens the file: a received one relative to its folder, never through a
  // link (nor blocking on a FIFO put in its place); a seeded one by its path.
  int openFile(int flags) const;
  // A received file's own folder, for one operation.
  Result<openedFolder> ownFolder() const;
  Result<void> scan(int fd);
  void record(std::int64_t offset);
  // Takes the chunk at `offset`, just found or put on disk, into the digest.
  void digestChunk(std::int64_t offset, std::string_view data);
  // The store of a file that turned out complete at open, checked against
  // the digest (see OpenChunkStore).
  static Result<OpenedStore> settle(std::shared_ptr<ChunkStore> store, bool resumed,
                                    const FileIdentity& file);

  friend Result<OpenedStore> OpenChunkStore(const std::string&, const treePlace&, const FileIdentity&);
  friend std::shared_ptr<ChunkStore> SeededChunkStore(std::string, std::int64_t);
  friend Result<OpenedStore> OpenStreamStore(const FileIdentity&, std::shared_ptr<StreamSink>);

  mutable std::mutex mu_;                             // guards have_ only
  const std::shared_ptr<const FolderHandle> folder_;  // a received file's output folder; none when seeded
  const std::vector<std::string> folders_;            // its folders below folder_, in a received tree
  const std::string path_;
  const std::string name_;  // relative to its own folder (the path when seeded)
  const std::int64_t size_;
  std::shared_ptr<StreamSink> sink_;            // a streamed file's; set once, at open
  chunks::chunkSet have_;                       // the chunks on disk, by index
  const std::unique_ptr<prefixDigest> digest_;  // a received file's on disk; none when seeded or streamed
};

}  // namespace nubix::store
