#pragma once
// File digests: the XXH64 (seed 0) of a file's whole content, as 8 bytes most
// significant first, at once or as a running digest over parts in order.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "error/error.h"

struct XXH64_state_s;

namespace nubix::utils {

// `algorithm` must be "xxhash"; the path is looked up (without following a
// final link) before the name is examined.
Result<std::string> HashFile(const std::string& fname, std::string_view algorithm);

Result<std::string> XXHashFile(const std::string& fname);

// The digest of what is left to read from `fd` (the caller's handle, left
// open); `fname` names it in errors.
Result<std::string> XXHashOpenFile(int fd, const std::string& fname);

// A running digest: the bytes given, in order.
class XXHasher {
 public:
  XXHasher();
  void Update(std::string_view bytes);
  // Takes `fd`'s bytes from `offset` to its end; `fname` names it in errors.
  Result<void> UpdateFromFile(int fd, std::int64_t offset, const std::string& fname);
  std::string Digest() const;  // of the bytes so far; the digest runs on
  void Reset();
  XXHasher Copy() const;

 private:
  struct freeState {
    void operator()(XXH64_state_s* s) const;
  };
  std::unique_ptr<XXH64_state_s, freeState> state_;
};

}  // namespace nubix::utils
