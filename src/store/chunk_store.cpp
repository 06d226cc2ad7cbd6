#include "store/chunk_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <xxhash.h>

#include <cerrno>
#include <cstring>

#include "store/alternative_name.h"
#include "store/file_name.h"
#include "store/stream_sink.h"
#include "utils/byte_count.h"
#include "utils/hash_file.h"
#include "utils/read_at.h"
#include "utils/system_error.h"

namespace nubix::store {
namespace {

// Writes all n bytes at offset; false with errno set on failure.
bool writeAt(int fd, const char* buf, std::int64_t n, std::int64_t offset) {
  std::int64_t done = 0;
  while (done < n) {
    ssize_t w = ::pwrite(fd, buf + done, static_cast<size_t>(n - done), static_cast<off_t>(offset + done));
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return false;
    if (w == 0) {
      errno = EIO;
      return false;
    }
    done += w;
  }
  return true;
}

// Closes fd; an error the close reports (a deferred write failure) is returned.
Result<void> closeFile(int fd, const std::string& path) {
  if (::close(fd) != 0 && errno != EINTR) return Fail(utils::SystemError("close", path));
  return {};
}

Error notChunkOffset(std::string_view op, const std::string& path, std::int64_t offset, std::int64_t size) {
  return Error(fmt::format("{} {}: {} is not a chunk offset of a file of {} bytes", op, path, offset, size));
}

// Serialises choosing a receive path with creating the file there, so that
// two opens of the same download in this process never see each other's
// file half made (created but not yet at full size) and step aside.
std::mutex creationMu;

// Attempts to settle on a path when the folder changes under us (a candidate
// appears or vanishes between looking and opening).
constexpr int OPEN_ATTEMPTS = 8;

// Bytes free in the folder of `folderFd`, when known.
std::optional<std::int64_t> freeBytes(int folderFd) {
  struct statvfs fs {};
  if (::fstatvfs(folderFd, &fs) != 0) return std::nullopt;
  return static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
}

Error noRoom(int folderFd, const std::string& path, std::int64_t needed) {
  auto free = freeBytes(folderFd);
  return Error(
      fmt::format("not enough space for {}: it needs {} and {} free", path, utils::ByteCountDecimal(needed),
                  free ? utils::ByteCountDecimal(*free) + " is" : std::string("less is")),
      ErrorKind::no_space);
}

// Takes the disk blocks of the whole file now (what it holds already is kept),
// so that the files being received together never fill the disk part way: a
// file that cannot fit is found here, before anything of it is asked for.
// `needed` (what the file lacks) is first compared with the free space, so
// that a file far too large never takes the disk's last blocks even for a
// moment; where the file system cannot allocate ahead, that comparison is
// all. False when the file does not fit.
Result<bool> reserveBlocks(int fd, int folderFd, const std::string& path, std::int64_t size,
                           std::int64_t needed) {
  if (size == 0 || needed == 0) return true;
  if (auto free = freeBytes(folderFd); free && *free < needed) return false;
  if (::fallocate(fd, 0, 0, static_cast<off_t>(size)) == 0) return true;
  if (errno == EOPNOTSUPP || errno == ENOSYS) return true;
  if (errno == ENOSPC || errno == EDQUOT) return false;
  return Fail(utils::SystemError("allocate", path));
}

// Makes the file for `file` at the free name `chosen`: created (O_EXCL: only a
// file made here is ever set to length, and never through a link), its record
// written (unless it is empty), naming the new file's inode, then set to full
// size with its blocks reserved. A file that does not fit is removed again.
// False when something appeared at the name since it was chosen.
Result<bool> createFile(int folderFd, const ReceiveName& chosen, const FileIdentity& file) {
  // Far too large for what is free: refused before anything is made.
  if (auto free = freeBytes(folderFd); free && *free < file.size)
    return Fail(noRoom(folderFd, chosen.path, file.size));
  int fd = ::openat(folderFd, chosen.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0 && errno == EEXIST) return false;
  if (fd < 0) return Fail(utils::SystemError("open", chosen.path));
  Result<void> made;
  if (file.size > 0) {  // an empty file is complete as it is made: never partial
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      made = Fail(utils::SystemError("stat", chosen.path));
    } else {
      made = writePartRecord(folderFd, chosen.path, PartRecord{file, st.st_ino});
    }
  }
  if (made && ::ftruncate(fd, static_cast<off_t>(file.size)) != 0)
    made = Fail(utils::SystemError("truncate", chosen.path));
  bool fits = true;
  if (made) {
    auto reserved = reserveBlocks(fd, folderFd, chosen.path, file.size, file.size);
    if (!reserved) made = Fail(reserved.error());
    fits = reserved.value_or(true);
    if (!fits) made = Fail(Error("does not fit", ErrorKind::no_space));
  }
  if (made) {
    made = closeFile(fd, chosen.path);
  } else {
    ::close(fd);
  }
  if (!made) {
    ::unlinkat(folderFd, chosen.name.c_str(), 0);
    removePartRecord(folderFd, chosen.path);
    // What is free is told once the file's blocks are given back.
    if (!fits) return Fail(noRoom(folderFd, chosen.path, file.size));
    return Fail(made.error());
  }
  return true;
}

}  // namespace

Result<OpenedStore> OpenChunkStore(const std::string& path, const FileIdentity& file) {
  size_t slash = path.rfind('/');
  std::string outDir = slash == std::string::npos ? "" : slash == 0 ? "/" : path.substr(0, slash);
  return OpenChunkStore(outDir, treePlace{{}, path.substr(slash == std::string::npos ? 0 : slash + 1)}, file);
}

Result<OpenedStore> OpenChunkStore(const std::string& outDir, const treePlace& place,
                                   const FileIdentity& file) {
  auto folder = OpenFolder(outDir);
  if (!folder) return Fail(folder.error());
  auto own = OpenSubfolder((*folder)->fd(), place.folders, true, outDir);
  if (!own) return Fail(own.error());
  const int folderFd = own->fd();
  const std::string path = pathInOutputFolder(outDir, TreePathText(place));
  int from = 0;  // names before this one are taken
  for (int attempt = 0; attempt < OPEN_ATTEMPTS; ++attempt) {
    ReceiveName chosen;
    {
      std::lock_guard lock(creationMu);
      auto choice = chooseReceiveName(folderFd, path, file, from);
      if (!choice) return Fail(choice.error());
      chosen = std::move(*choice);
      if (chosen.state == NameState::free) {
        auto created = createFile(folderFd, chosen, file);
        if (!created) return Fail(created.error());
        if (!*created) continue;
        std::shared_ptr<ChunkStore> store(
            new ChunkStore(*folder, place.folders, chosen.path, chosen.name, file.size));
        return ChunkStore::settle(std::move(store), false, file);
      }
    }
    // A file of the right size: resumed, or checked against the digest.
    // Both read the whole file, so they run outside the creation lock.
    std::shared_ptr<ChunkStore> store(
        new ChunkStore(*folder, place.folders, chosen.path, chosen.name, file.size));
    int fd = store->openFile(O_RDWR);
    // Replaced since the choice (by a link, a FIFO, another file): choose again.
    if (fd < 0 && (errno == ENOENT || errno == ELOOP || errno == ENXIO)) continue;
    if (fd < 0) return Fail(utils::SystemError("open", chosen.path));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != file.size ||
        st.st_ino != chosen.inode) {
      ::close(fd);
      continue;
    }
    if (chosen.state == NameState::partial) {
      auto scanned = store->scan(fd);
      Result<bool> fits = true;
      if (scanned) fits = reserveBlocks(fd, folderFd, chosen.path, file.size, store->MissingBytes());
      ::close(fd);
      if (!scanned) return Fail(scanned.error());
      if (!fits) return Fail(fits.error());
      if (!*fits) return Fail(noRoom(folderFd, chosen.path, store->MissingBytes()));
      return ChunkStore::settle(std::move(store), true, file);
    }
    auto digest = utils::XXHashOpenFile(fd, chosen.path);
    ::close(fd);
    if (!digest) return Fail(digest.error());
    if (*digest == file.hash) {
      store->have_.insertFirst(chunks::ChunkCount(file.size));
      return OpenedStore{std::move(store), false, Verdict::verified};
    }
    // Another file of the same size: its name is taken.
    from = chosen.index + 1;
    --attempt;  // the folder did not change under us
  }
  return Fail(
      fmt::format("could not open {} for receiving: the folder kept changing while a name was chosen", path));
}

Result<OpenedStore> ChunkStore::settle(std::shared_ptr<ChunkStore> store, bool resumed,
                                       const FileIdentity& file) {
  if (!store->Complete()) return OpenedStore{std::move(store), resumed, Verdict::unchecked};
  auto matches = store->VerifyHash(file.hash);
  if (!matches) return Fail(matches.error());
  if (*matches) return OpenedStore{std::move(store), resumed, Verdict::verified};
  {
    // What is on disk does not add up to the file: none of it counts.
    std::lock_guard lock(store->mu_);
    store->have_.clear();
  }
  store->digest_->Reset();
  return OpenedStore{std::move(store), resumed, Verdict::failed};
}

std::shared_ptr<ChunkStore> SeededChunkStore(std::string path, std::int64_t size) {
  std::shared_ptr<ChunkStore> store(new ChunkStore(std::move(path), size));
  store->have_.insertFirst(chunks::ChunkCount(size));
  return store;
}

Result<OpenedStore> OpenStreamStore(const FileIdentity& file, std::shared_ptr<StreamSink> sink) {
  std::shared_ptr<ChunkStore> store(new ChunkStore(sink->Name(), file.size));
  store->sink_ = std::move(sink);
  return ChunkStore::settle(std::move(store), false, file);
}

// Every chunk holding a non-zero byte counts as present. Holes (where the
// file system reports them) are zeros and are skipped without reading.
Result<void> ChunkStore::scan(int fd) {
  std::vector<char> zeros(chunks::CHUNK_SIZE, 0);
  std::vector<char> buf(chunks::CHUNK_SIZE);
  bool holesKnown = true;
  std::int64_t nextData = 0;  // no data lies in [offset, nextData)
  for (std::int64_t offset = 0; offset < size_; offset += chunks::CHUNK_SIZE) {
    std::int64_t n = chunks::ChunkLength(size_, offset);
    if (holesKnown && nextData <= offset) {
      off_t data = ::lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
      if (data < 0 && errno == ENXIO) return {};  // nothing but holes from here on
      if (data < 0) {
        holesKnown = false;
      } else {
        nextData = data;
      }
    }
    if (holesKnown && nextData >= offset + n) continue;
    ssize_t got = utils::ReadAt(fd, buf.data(), n, offset);
    if (got < 0) return Fail(utils::SystemError("read", path_));
    if (std::memcmp(buf.data(), zeros.data(), static_cast<size_t>(got)) == 0) continue;
    record(offset);
    digestChunk(offset, std::string_view(buf.data(), static_cast<size_t>(got)));
  }
  return {};
}

int ChunkStore::openFile(int flags) const {
  if (!folder_) return ::open(path_.c_str(), flags | O_CLOEXEC);
  auto own = ownFolder();
  if (!own) return -1;  // errno says why
  return ::openat(own->fd(), name_.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

Result<openedFolder> ChunkStore::ownFolder() const {
  return OpenSubfolder(folder_->fd(), folders_, false, "");
}

void ChunkStore::record(std::int64_t offset) {
  std::lock_guard lock(mu_);
  have_.insert(offset / chunks::CHUNK_SIZE);
}

bool ChunkStore::HasChunk(std::int64_t offset) const {
  if (sink_ || !chunks::IsChunkOffset(size_, offset)) return false;
  std::lock_guard lock(mu_);
  return have_.contains(offset / chunks::CHUNK_SIZE);
}

std::vector<std::int64_t> ChunkStore::HaveOffsets() const {
  std::lock_guard lock(mu_);
  std::vector<std::int64_t> offsets;
  offsets.reserve(static_cast<std::size_t>(have_.size()));
  have_.forEach([&](std::int64_t index) { offsets.push_back(index * chunks::CHUNK_SIZE); });
  return offsets;
}

bool ChunkStore::Complete() const { return HeldChunks() == chunks::ChunkCount(size_); }

std::int64_t ChunkStore::HeldChunks() const {
  std::lock_guard lock(mu_);
  return have_.size();
}

std::int64_t ChunkStore::MissingBytes() const {
  const std::int64_t last = chunks::ChunkCount(size_) - 1;
  std::lock_guard lock(mu_);
  std::int64_t held = have_.size() * chunks::CHUNK_SIZE;
  if (have_.contains(last))
    held -= chunks::CHUNK_SIZE - chunks::ChunkLength(size_, last * chunks::CHUNK_SIZE);
  return size_ - held;
}

Result<std::string> ChunkStore::ReadChunk(std::int64_t offset) const {
  if (!chunks::IsChunkOffset(size_, offset)) return Fail(notChunkOffset("read", path_, offset, size_));
  std::string data(static_cast<size_t>(chunks::ChunkLength(size_, offset)), '\0');
  const std::span<char> whole(data);
  if (auto read = ReadChunkInto(offset, std::span(&whole, 1)); !read) return Fail(read.error());
  return data;
}

Result<void> ChunkStore::ReadChunkInto(std::int64_t offset, std::span<const std::span<char>> parts) const {
  if (sink_) return Fail(fmt::format("read {}: a streamed file is not kept", path_));
  if (!chunks::IsChunkOffset(size_, offset)) return Fail(notChunkOffset("read", path_, offset, size_));
  std::int64_t total = 0;
  for (auto part : parts) total += static_cast<std::int64_t>(part.size());
  if (total != chunks::ChunkLength(size_, offset)) {
    return Fail(fmt::format("read {}: {} bytes asked of the chunk at {}, which holds {}", path_, total,
                            offset, chunks::ChunkLength(size_, offset)));
  }
  int fd = openFile(O_RDONLY);
  if (fd < 0) return Fail(utils::SystemError("open", path_));
  std::int64_t at = offset;
  for (auto part : parts) {
    const auto n = static_cast<std::int64_t>(part.size());
    ssize_t got = utils::ReadAt(fd, part.data(), n, at);
    if (got < 0) {
      Error e = utils::SystemError("read", path_);
      ::close(fd);
      return Fail(std::move(e));
    }
    if (got < n) {
      ::close(fd);
      return Fail(fmt::format("read {}: unexpected end of file", path_), ErrorKind::unexpected_eof);
    }
    at += n;
  }
  ::close(fd);
  return {};
}

Result<void> ChunkStore::WriteChunk(std::int64_t offset, std::string_view data) {
  if (!chunks::IsChunkOffset(size_, offset)) return Fail(notChunkOffset("write", path_, offset, size_));
  if (static_cast<std::int64_t>(data.size()) != chunks::ChunkLength(size_, offset)) {
    return Fail(fmt::format("write {}: {} bytes for the chunk at {}, which holds {}", path_, data.size(),
                            offset, chunks::ChunkLength(size_, offset)));
  }
  if (sink_) {
    if (auto put = sink_->Put(offset, std::string(data)); !put) return put;
    record(offset);
    return {};
  }
  int fd = openFile(O_WRONLY);
  if (fd < 0) return Fail(utils::SystemError("open", path_));
  if (!writeAt(fd, data.data(), static_cast<std::int64_t>(data.size()), offset)) {
    Error e = utils::SystemError("write", path_);
    // A chunk left half written would count as present when the download is
    // resumed; a hole reads as zeros and frees what the write took.
    ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                static_cast<off_t>(data.size()));
    ::close(fd);
    return Fail(std::move(e));
  }
  // Recorded only once the data is written and the file closed without error,
  // so a chunk reported present can be read back.
  if (auto closed = closeFile(fd, path_); !closed) return closed;
  record(offset);
  digestChunk(offset, data);
  return {};
}

Result<std::vector<std::uint64_t>> ChunkStore::ChunkDigests() const {
  std::vector<std::uint64_t> digests;
  digests.reserve(static_cast<std::size_t>(chunks::ChunkCount(size_)));
  for (std::int64_t offset = 0; offset < size_; offset += chunks::CHUNK_SIZE) {
    auto data = ReadChunk(offset);
    if (!data) return Fail(data.error());
    digests.push_back(XXH64(data->data(), data->size(), 0));
  }
  return digests;
}

void ChunkStore::Withdraw() {
  {
    std::lock_guard lock(mu_);
    have_.clear();
  }
  if (digest_) digest_->Reset();
  if (sink_) return;
  int fd = openFile(O_WRONLY);
  if (fd < 0) return;  // a resumed download then checks the whole file again
  if (::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size_)) != 0) {
    const std::string zeros(chunks::CHUNK_SIZE, '\0');
    for (std::int64_t offset = 0; offset < size_; offset += chunks::CHUNK_SIZE)
      if (!writeAt(fd, zeros.data(), chunks::ChunkLength(size_, offset), offset)) break;
  } else {
    // The holes keep their place on disk for the copy fetched again.
    ::fallocate(fd, 0, 0, static_cast<off_t>(size_));
  }
  ::close(fd);
}

void ChunkStore::digestChunk(std::int64_t offset, std::string_view data) {
  if (!digest_) return;
  digest_->Advance(
      offset, data, [this](std::int64_t at) { return HasChunk(at); },
      [this](std::int64_t at) { return ReadChunk(at); });
}

Result<void> ChunkStore::RecordFor(const FileIdentity& file) {
  if (!folder_ || sink_) return {};
  auto own = ownFolder();
  if (!own) return Fail(own.error());
  struct stat st {};
  if (::fstatat(own->fd(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return Fail(utils::SystemError("stat", path_));
  return writePartRecord(own->fd(), path_, PartRecord{file, st.st_ino});
}

Result<bool> ChunkStore::VerifyHash(std::string_view expected) {
  if (sink_) return sink_->Digest() == expected;
  int fd = openFile(O_RDONLY);
  if (fd < 0) return Fail(utils::SystemError("open", path_));
  auto digest = digest_ ? digest_->Finish(fd, path_) : utils::XXHashOpenFile(fd, path_);
  ::close(fd);
  if (!digest) return Fail(digest.error());
  if (*digest != expected) return false;
  if (folder_) {
    if (auto own = ownFolder()) removePartRecord(own->fd(), path_);
  }
  return true;
}

}  // namespace nubix::store
