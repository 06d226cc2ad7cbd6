#pragma once
// File digests: the XXH64 (seed 0) of a file's whole content, as 8 bytes most
// significant first.

#include <string>

#include "error/error.h"

namespace nubix::utils {

// `algorithm` must be "xxhash"; the path is looked up (without following a
// final link) before the name is examined.
Result<std::string> HashFile(const std::string& fname, std::string_view algorithm);

Result<std::string> XXHashFile(const std::string& fname);

// The digest of what is left to read from `fd` (the caller's handle, left
// open); `fname` names it in errors.
Result<std::string> XXHashOpenFile(int fd, const std::string& fname);

}  // namespace nubix::utils
