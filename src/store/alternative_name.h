#pragma once
// The name a received file takes in the output folder. Nothing that nubix did
// not create for the file is ever written into: a file of another size, a
// file whose partial-download record (part_record.h) names another file, and
// anything that is not a regular file (a folder, a symbolic link, whatever it
// points to) leave the name taken, and the download goes to the first free
// alternative name beside it, "notes (1).txt", "notes (2).txt", ...

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "error/error.h"
#include "store/part_record.h"

namespace nubix::store {

// Alternative names tried after the original name before giving up.
inline constexpr int RECEIVE_PATH_ALTERNATIVES = 999;

// What stands at a name that may be received into.
enum class NameState {
  free,        // nothing: the file is created there
  partial,     // a partial download of this very file, by its record: resumed
  unrecorded,  // a regular file of the right size without a record: it is the
               // finished file if its digest matches, else the name is taken
};

struct ReceiveName {
  std::string path;  // shown in log lines: the folder's path and the name
  std::string name;  // the final element, relative to the folder
  int index = 0;     // 0 for the wanted name, n for its n-th alternative
  NameState state = NameState::free;
  ino_t inode = 0;  // of the file there, unless free
};

// The n-th alternative (n >= 1) of `path`, in the same folder: " (n)" goes
// before the extension of the final element ("a/notes.txt" -> "a/notes (1).txt",
// "notes" -> "notes (1)"); leading dots belong to the stem (".bashrc (1)").
std::string alternativePath(const std::string& path, int n);

// The first of `path` and its alternatives, from the `from`-th on, that is not
// taken (see above), looked up relative to the open folder `folderFd` by the
// final element of `path`, without following a link. Only looks; creates
// nothing.
Result<ReceiveName> chooseReceiveName(int folderFd, const std::string& path, const FileIdentity& file,
                                      int from = 0);

}  // namespace nubix::store
