#pragma once
// The name a received file takes in the output folder. A file of another size
// already standing at the wanted name is never overwritten, nor is anything
// that is not a regular file (a folder, a symbolic link, whatever it points
// to): the download goes to the first free alternative name beside it,
// "notes (1).txt", "notes (2).txt", ...

#include <cstdint>
#include <string>

#include "error/error.h"

namespace nubix::swarm {

// Alternative names tried after the original name before giving up.
inline constexpr int RECEIVE_PATH_ALTERNATIVES = 999;

struct ReceiveName {
  std::string path;     // shown in log lines: the folder's path and the name
  std::string name;     // the final element, relative to the folder
  bool exists = false;  // a regular file of the wanted size is there: resume it
};

// The n-th alternative (n >= 1) of `path`, in the same folder: " (n)" goes
// before the extension of the final element ("a/notes.txt" -> "a/notes (1).txt",
// "notes" -> "notes (1)"); leading dots belong to the stem (".bashrc (1)").
std::string alternativePath(const std::string& path, int n);

// The first of `path` and its alternatives that is free (nothing stands
// there) or holds a regular file of exactly `size` bytes, looked up relative
// to the open folder `folderFd` by the final element of `path`, without
// following a link. Only looks; creates nothing.
Result<ReceiveName> chooseReceiveName(int folderFd, const std::string& path, std::int64_t size);

}  // namespace nubix::swarm
