#pragma once
// Names and places of received files.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nubix::swarm {

// The largest file accepted from a peer: 16 TiB, far beyond honest use and
// small enough that the bookkeeping of its chunks stays modest.
inline constexpr std::int64_t MAX_RECEIVE_SIZE = std::int64_t{1} << 44;

// The final element of a path: trailing "/" dropped, then everything up to
// and including the last "/".
std::string finalElement(std::string_view path);

// The name under which a file announced by a peer is stored, or nothing when
// the name must not be used: empty, ".", "..", still holding a separator, or
// the marker file's name in any letter case.
std::optional<std::string> receivableName(std::string_view announced);

// The output folder joined with the name, cleaned ("" and "." give the name).
std::string receivePath(const std::string& outDir, const std::string& name);

}  // namespace nubix::swarm
