#pragma once
// Removal of marked files at exit: the paths listed in the marker file
// "nubix-marked-files.txt" of the working folder, then the marker itself.

#include <string_view>

namespace nubix::utils {

inline constexpr std::string_view MARKED_FILES = "nubix-marked-files.txt";

// One path per line (LF, with an optional CR before it); each file or empty
// folder is removed, failures are skipped in silence; a line longer than
// 64 KiB ends the reading. A missing or unreadable marker is no error.
void RemoveMarkedFiles();

}  // namespace nubix::utils
