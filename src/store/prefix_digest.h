#pragma once
// The digest of a file being received, taken as its chunks reach the disk
// over the part that is complete from the file's start: when chunks come
// roughly in order, the check after the last one reads nothing back; when
// they come out of order, only what lies past that part.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "error/error.h"
#include "utils/hash_file.h"

namespace nubix::store {

class prefixDigest {
 public:
  using Held = std::function<bool(std::int64_t offset)>;
  using Read = std::function<Result<std::string>(std::int64_t offset)>;

  explicit prefixDigest(std::int64_t size) : size_(size) {}

  // After the chunk at `offset` (`data`) is on disk: takes the chunks from
  // the prefix's end on, while `held` says the next is on disk, that one
  // from `data` and the others read back with `read`. Returns at once while
  // another thread takes chunks (that one takes on what it finds held),
  // so that no writer waits on another's reads.
  void Advance(std::int64_t offset, std::string_view data, const Held& held, const Read& read);

  // The whole file's digest: the prefix's, carried on over the rest of `fd`.
  Result<std::string> Finish(int fd, const std::string& fname);

  // Starts again from the file's start: what was taken no longer counts.
  void Reset();

 private:
  std::mutex mu_;
  utils::XXHasher hash_;
  std::int64_t end_ = 0;  // the bytes taken, from the file's start
  const std::int64_t size_;
};

}  // namespace nubix::store
