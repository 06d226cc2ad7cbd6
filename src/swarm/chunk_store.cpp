#include "swarm/chunk_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "swarm/alternative_name.h"
#include "utils/hash_file.h"
#include "utils/system_error.h"

namespace nubix::swarm {
namespace {

// Reads up to n bytes at offset, fewer only at the end of the file.
// Returns the count read, or -1 with errno set.
ssize_t readAt(int fd, char* buf, std::int64_t n, std::int64_t offset) {
  std::int64_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd, buf + done, static_cast<size_t>(n - done), static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    done += r;
  }
  return static_cast<ssize_t>(done);
}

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

}  // namespace

bool ChunkStore::ChunkSet::contains(std::int64_t index) const {
  if (index < 0) return false;
  auto page = pages_.find(index / PAGE_BITS);
  if (page == pages_.end()) return false;
  std::int64_t bit = index % PAGE_BITS;
  return (page->second[bit / 64] >> (bit % 64)) & 1;
}

bool ChunkStore::ChunkSet::insert(std::int64_t index) {
  auto page = pages_.try_emplace(index / PAGE_BITS).first;  // a new page is all zero
  std::int64_t bit = index % PAGE_BITS;
  std::uint64_t mask = std::uint64_t{1} << (bit % 64);
  std::uint64_t& word = page->second[bit / 64];
  if (word & mask) return false;
  word |= mask;
  ++count_;
  return true;
}

void ChunkStore::ChunkSet::insertFirst(std::int64_t count) {
  for (std::int64_t p = 0; p * PAGE_BITS < count; ++p) {
    Page& page = pages_[p];
    std::int64_t bits = std::min(PAGE_BITS, count - p * PAGE_BITS);
    for (std::int64_t w = 0; w < PAGE_BITS / 64; ++w) {
      std::int64_t inWord = std::clamp<std::int64_t>(bits - w * 64, 0, 64);
      page[w] = inWord == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << inWord) - 1;
    }
  }
  count_ = std::max<std::int64_t>(count, 0);
}

std::vector<std::int64_t> ChunkStore::ChunkSet::indexes() const {
  std::vector<std::int64_t> keys;
  keys.reserve(pages_.size());
  for (const auto& [key, page] : pages_) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  std::vector<std::int64_t> out;
  out.reserve(static_cast<size_t>(count_));
  for (std::int64_t key : keys) {
    const Page& page = pages_.at(key);
    for (std::int64_t w = 0; w < PAGE_BITS / 64; ++w) {
      for (std::uint64_t word = page[w]; word != 0; word &= word - 1)
        out.push_back(key * PAGE_BITS + w * 64 + std::countr_zero(word));
    }
  }
  return out;
}

Result<std::shared_ptr<ChunkStore>> OpenChunkStore(const std::string& path, std::int64_t size) {
  size_t slash = path.rfind('/');
  auto folder = OpenFolder(slash == std::string::npos ? "" : slash == 0 ? "/" : path.substr(0, slash));
  if (!folder) return Fail(folder.error());
  const int folderFd = (*folder)->fd();
  for (int attempt = 0; attempt < OPEN_ATTEMPTS; ++attempt) {
    ReceiveName chosen;
    {
      std::lock_guard lock(creationMu);
      auto choice = chooseReceiveName(folderFd, path, size);
      if (!choice) return Fail(choice.error());
      chosen = std::move(*choice);
      if (!chosen.exists) {
        // O_EXCL: only a file made here is ever set to length, never one
        // that appeared since the choice (O_EXCL also refuses a link).
        int fd =
            ::openat(folderFd, chosen.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return Fail(utils::SystemError("open", chosen.path));
        if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
          Error e = utils::SystemError("truncate", chosen.path);
          ::close(fd);
          ::unlinkat(folderFd, chosen.name.c_str(), 0);
          return Fail(std::move(e));
        }
        if (auto closed = closeFile(fd, chosen.path); !closed) return Fail(closed.error());
        return std::shared_ptr<ChunkStore>(new ChunkStore(*folder, chosen.path, chosen.name, size));
      }
    }
    // A file of the right size: resume it. The scan reads the whole file, so
    // it runs outside the creation lock.
    std::shared_ptr<ChunkStore> store(new ChunkStore(*folder, chosen.path, chosen.name, size));
    int fd = store->openFile(O_RDWR);
    // Replaced since the choice (by a link, a FIFO, another file): choose again.
    if (fd < 0 && (errno == ENOENT || errno == ELOOP || errno == ENXIO)) continue;
    if (fd < 0) return Fail(utils::SystemError("open", chosen.path));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != size) {
      ::close(fd);
      continue;
    }
    auto scanned = store->scan(fd);
    ::close(fd);
    if (!scanned) return Fail(scanned.error());
    return store;
  }
  return Fail(
      fmt::format("could not open {} for receiving: the folder kept changing while a name was chosen", path));
}

std::shared_ptr<ChunkStore> SeededChunkStore(std::string path, std::int64_t size) {
  std::shared_ptr<ChunkStore> store(new ChunkStore(std::move(path), size));
  store->have_.insertFirst(ChunkCount(size));
  return store;
}

// Every chunk holding a non-zero byte counts as present. Holes (where the
// file system reports them) are zeros and are skipped without reading.
Result<void> ChunkStore::scan(int fd) {
  std::vector<char> zeros(CHUNK_SIZE, 0);
  std::vector<char> buf(CHUNK_SIZE);
  bool holesKnown = true;
  std::int64_t nextData = 0;  // no data lies in [offset, nextData)
  for (std::int64_t offset = 0; offset < size_; offset += CHUNK_SIZE) {
    std::int64_t n = ChunkLength(size_, offset);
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
    ssize_t got = readAt(fd, buf.data(), n, offset);
    if (got < 0) return Fail(utils::SystemError("read", path_));
    if (std::memcmp(buf.data(), zeros.data(), static_cast<size_t>(got)) != 0) record(offset);
  }
  return {};
}

int ChunkStore::openFile(int flags) const {
  if (!folder_) return ::open(path_.c_str(), flags | O_CLOEXEC);
  return ::openat(folder_->fd(), name_.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

void ChunkStore::record(std::int64_t offset) {
  std::lock_guard lock(mu_);
  have_.insert(offset / CHUNK_SIZE);
}

bool ChunkStore::HasChunk(std::int64_t offset) const {
  if (!IsChunkOffset(size_, offset)) return false;
  std::lock_guard lock(mu_);
  return have_.contains(offset / CHUNK_SIZE);
}

std::vector<std::int64_t> ChunkStore::HaveOffsets() const {
  std::vector<std::int64_t> offsets;
  {
    std::lock_guard lock(mu_);
    offsets = have_.indexes();
  }
  for (std::int64_t& o : offsets) o *= CHUNK_SIZE;
  return offsets;
}

bool ChunkStore::Complete() const {
  std::lock_guard lock(mu_);
  return have_.size() == ChunkCount(size_);
}

Result<std::string> ChunkStore::ReadChunk(std::int64_t offset) const {
  if (!IsChunkOffset(size_, offset)) return Fail(notChunkOffset("read", path_, offset, size_));
  int fd = openFile(O_RDONLY);
  if (fd < 0) return Fail(utils::SystemError("open", path_));
  std::int64_t n = ChunkLength(size_, offset);
  std::string data(static_cast<size_t>(n), '\0');
  ssize_t got = readAt(fd, data.data(), n, offset);
  if (got < 0) {
    Error e = utils::SystemError("read", path_);
    ::close(fd);
    return Fail(std::move(e));
  }
  ::close(fd);
  if (got < n) return Fail(fmt::format("read {}: unexpected end of file", path_), ErrorKind::unexpected_eof);
  return data;
}

Result<void> ChunkStore::WriteChunk(std::int64_t offset, std::string_view data) {
  if (!IsChunkOffset(size_, offset)) return Fail(notChunkOffset("write", path_, offset, size_));
  if (static_cast<std::int64_t>(data.size()) != ChunkLength(size_, offset)) {
    return Fail(fmt::format("write {}: {} bytes for the chunk at {}, which holds {}", path_, data.size(),
                            offset, ChunkLength(size_, offset)));
  }
  int fd = openFile(O_WRONLY);
  if (fd < 0) return Fail(utils::SystemError("open", path_));
  if (!writeAt(fd, data.data(), static_cast<std::int64_t>(data.size()), offset)) {
    Error e = utils::SystemError("write", path_);
    ::close(fd);
    return Fail(std::move(e));
  }
  // Recorded only once the data is written and the file closed without error,
  // so a chunk reported present can be read back.
  if (auto closed = closeFile(fd, path_); !closed) return closed;
  record(offset);
  return {};
}

Result<bool> ChunkStore::VerifyHash(std::string_view expected) const {
  int fd = openFile(O_RDONLY);
  if (fd < 0) return Fail(utils::SystemError("open", path_));
  auto digest = utils::XXHashOpenFile(fd, path_);
  ::close(fd);
  if (!digest) return Fail(digest.error());
  return *digest == expected;
}

}  // namespace nubix::swarm
