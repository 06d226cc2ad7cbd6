#pragma once
// The path of a file in a seeded folder tree, as a manifest entry of the
// wire extension carries it ("photos/2024/a.jpg": UTF-8, "/" between
// elements), and the check a receiver makes of it before anything is created:
// the path must stay inside the output folder and name nothing that nubix
// keeps for itself.

#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"

namespace nubix::store {

// Longest path taken, in bytes: what the system takes as one path, less
// room for the output folder's own.
inline constexpr std::size_t MAX_TREE_PATH = 4095;

// Most folders a path may go down: deep trees of real checkouts, system
// folders and package trees stay below 20 (the deepest of /usr/lib and of a
// Python environment measured 18 and 19), so three times that is ample,
// while a path of 1-byte elements could otherwise make 2,000 folders.
inline constexpr std::size_t MAX_TREE_DEPTH = 64;

// Where a file of a received tree goes: its folders, from the one directly in
// the output folder down, and its name in the last of them.
struct treePlace {
  std::vector<std::string> folders;
  std::string name;
  bool operator==(const treePlace&) const = default;
};

// Whether `path` goes down more than MAX_TREE_DEPTH folders.
bool TooDeep(std::string_view path);

// The place `path` names, or why it is refused: empty, absolute, longer than
// MAX_TREE_PATH, deeper than MAX_TREE_DEPTH, an element that is empty (a doubled or trailing "/"), "." or
// "..", longer than a file name may be, or holding a control character; an
// element named like the marker file (utils::IsMarkerName) or like a
// partial-download record (part_record.h); or a first element beginning with
// "." (names directly in the output folder that begin with "." are not
// received). A backslash is an ordinary character of a name.
Result<treePlace> CheckTreePath(std::string_view path);

// The path of a place, elements joined with "/".
std::string TreePathText(const treePlace& place);

}  // namespace nubix::store
