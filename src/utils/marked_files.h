#pragma once
// Removal of marked files at exit: the files of the working folder listed in
// the marker file "nubix-marked-files.txt" there, then the marker itself.

#include <string_view>

namespace nubix::utils {

inline constexpr std::string_view MARKED_FILES = "nubix-marked-files.txt";

// One name per line (LF, with an optional CR before it). Only a line that
// names a file directly in the working folder is honoured: no "/" but a
// leading "./", not hidden (beginning with "."), and there a regular file
// owned by this user, not a symbolic link; it is removed through the folder's
// handle, so no path leads elsewhere. Any other line (an absolute path, one
// into a subfolder or up, a link, a folder) is skipped with a warning; empty
// lines, names of nothing and failed removals in silence. A line longer than
// 64 KiB ends the reading. A missing marker is no error. An archive unpacked
// into the folder can still list files of that folder. The marker is honoured only when it is a regular file
// (not a link) owned by this user and writable by nobody else, as a daemon
// treats its configuration; otherwise a warning says why and nothing is
// removed, the marker included.
void RemoveMarkedFiles();

// Whether `name` is the marker's name once both are normalised (NFKC) and
// case folded, so that no spelling of it (other letter case, the Kelvin sign
// for "k", compatibility forms, ignorable characters) passes for another name.
bool IsMarkerName(std::string_view name);

}  // namespace nubix::utils
