#pragma once
// Names and places of received files.

#include <optional>
#include <string>
#include <string_view>

namespace nubix::swarm {

// The final element of a path: trailing "/" dropped, then everything up to
// and including the last "/".
std::string finalElement(std::string_view path);

// The name under which a file announced by a peer is stored, or nothing when
// the name must not be used: empty, ".", "..", still holding a separator,
// holding a control character (NUL included), or the marker file's name in
// any letter case.
std::optional<std::string> receivableName(std::string_view announced);

// The output folder joined with the name, cleaned ("" and "." give the name).
std::string receivePath(const std::string& outDir, const std::string& name);

}  // namespace nubix::swarm
