#pragma once
// Where a received file goes. A file of another size already standing at the
// wanted path is never overwritten: the download goes to the first free
// alternative name beside it, "notes (1).txt", "notes (2).txt", ...

#include <cstdint>
#include <string>

#include "error/error.h"

namespace nubix::swarm {

// Alternative names tried after the original path before giving up.
inline constexpr int RECEIVE_PATH_ALTERNATIVES = 999;

struct ReceivePath {
  std::string path;
  bool exists = false;  // a regular file of the wanted size is there: resume it
};

// The n-th alternative (n >= 1) of `path`, in the same folder: " (n)" goes
// before the extension of the final element ("a/notes.txt" -> "a/notes (1).txt",
// "notes" -> "notes (1)"); leading dots belong to the stem (".bashrc (1)").
std::string alternativePath(const std::string& path, int n);

// The first of `path` and its alternatives that is free (nothing stands there)
// or holds a regular file of exactly `size` bytes. Candidates holding anything
// else are skipped. Only looks at the file system; creates nothing.
Result<ReceivePath> chooseReceivePath(const std::string& path, std::int64_t size);

}  // namespace nubix::swarm
