#pragma once
// Removal of marked files at exit: the paths listed in the marker file
// "nubix-marked-files.txt" of the working folder, then the marker itself.

#include <string_view>

namespace nubix::utils {

inline constexpr std::string_view MARKED_FILES = "nubix-marked-files.txt";

// One path per line (LF, with an optional CR before it); each regular file or
// empty folder owned by this user is removed, anything else and failures are
// skipped in silence; a line longer than 64 KiB ends the reading. A missing
// marker is no error. The marker is honoured only when it is a regular file
// (not a link) owned by this user and writable by nobody else, as a daemon
// treats its configuration; otherwise a warning says why and nothing is
// removed, the marker included.
void RemoveMarkedFiles();

// Whether `name` is the marker's name once both are normalised (NFKC) and
// case folded, so that no spelling of it (other letter case, the Kelvin sign
// for "k", compatibility forms, ignorable characters) passes for another name.
bool IsMarkerName(std::string_view name);

}  // namespace nubix::utils
