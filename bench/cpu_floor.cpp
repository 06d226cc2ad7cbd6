// The CPU floor of moving one file over a link, on one core: the seconds of
// CPU per GiB that the link's own work on its bytes takes with the project's
// code, each over the whole file in its chunks:
//   sha256     the leaf of every chunk (digests::ChunkLeaf),
//   aes256gcm  sealing every block of every chunk in place (crypt),
//   xxh64      the running file digest (utils::XXHasher).
// Reading the file is not counted. Prints one line:
//   sha256 S aes256gcm A xxh64 X
// Usage: cpu_floor FILE
#include <fcntl.h>
#include <fmt/format.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "chunks/chunk_geometry.h"
#include "crypt/crypt.h"
#include "digests/chunk_tree.h"
#include "utils/hash_file.h"
#include "wire/chunk_frame.h"

namespace {

double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Adds the CPU time of `work` to `total`.
template <class Work>
void timed(double& total, Work&& work) {
  const double start = threadSeconds();
  work();
  total += threadSeconds() - start;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: cpu_floor FILE\n", stderr);
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  const std::string key(32, '\x5a');
  std::string chunk(nubix::chunks::CHUNK_SIZE, '\0');
  std::string sealed;
  nubix::utils::XXHasher xxh;
  double sha = 0, aes = 0, xx = 0;
  std::int64_t total = 0;
  for (;;) {
    const ssize_t n = read(fd, chunk.data(), chunk.size());
    if (n < 0) {
      std::perror(argv[1]);
      return 1;
    }
    if (n == 0) break;
    const std::string_view bytes(chunk.data(), static_cast<std::size_t>(n));
    total += n;
    timed(sha, [&] { (void)nubix::digests::ChunkLeaf(bytes); });
    timed(xx, [&] { xxh.Update(bytes); });
    for (std::size_t at = 0; at < bytes.size(); at += nubix::wire::BLOCK_SIZE) {
      const auto block = bytes.substr(at, nubix::wire::BLOCK_SIZE);
      sealed.resize(nubix::crypt::NONCE_SIZE);
      sealed.append(block);
      sealed.resize(sealed.size() + nubix::crypt::TAG_SIZE);
      bool ok = true;
      timed(aes, [&] { ok = nubix::crypt::EncryptInPlace(sealed, key).has_value(); });
      if (!ok) {
        std::fputs("cpu_floor: sealing failed\n", stderr);
        return 1;
      }
    }
  }
  close(fd);
  if (total == 0) {
    std::fputs("cpu_floor: empty file\n", stderr);
    return 1;
  }
  const double perGiB = 1073741824.0 / static_cast<double>(total);
  fmt::print("sha256 {:.3f} aes256gcm {:.3f} xxh64 {:.3f}\n", sha * perGiB, aes * perGiB, xx * perGiB);
  return 0;
}
