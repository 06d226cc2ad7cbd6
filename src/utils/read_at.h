#pragma once
// A positioned read that goes on through short reads and EINTR, for the
// chunk store and the seeder's digests alike.

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace nubix::utils {

// Reads up to n bytes at offset, fewer only at the end of the file.
// Returns the count read, or -1 with errno set.
inline ssize_t ReadAt(int fd, char* buf, std::int64_t n, std::int64_t offset) {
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

}  // namespace nubix::utils
