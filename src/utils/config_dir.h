#pragma once
// The configuration folder and the existence test used for the marker file
// kept there.

#include <initializer_list>
#include <string>
#include <string_view>

#include "error/error.h"

namespace nubix::utils {

// The configuration folder: $VEXO_CONFIG_DIR when set (even empty, unchanged),
// else $XDG_CONFIG_HOME/nubix, else $HOME/.config/nubix, cleaned. Without a
// home folder it is "" (no error) unless `requireValidPath`, which also creates
// the folder with its missing parents (0700).
Result<std::string> GetConfigDir(bool requireValidPath);

// False only when examining `name` reports that it does not exist; true when
// it exists and also when examining it fails for any other reason.
bool Exists(const std::string& name);

// Joins path elements with "/" (empty ones skipped) and cleans the result.
std::string JoinPath(std::initializer_list<std::string_view> elements);

// The shortest lexically equal path: repeated separators collapsed, "." and
// ".." resolved; "" becomes ".".
std::string CleanPath(std::string_view path);

}  // namespace nubix::utils
