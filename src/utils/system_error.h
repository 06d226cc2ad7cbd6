#pragma once
// Errors from failed system calls, in the form "open /a/b: no such file or
// directory": the operation, the path and the platform's message. A full file
// system (or quota) gives ErrorKind::no_space.

#include <cerrno>
#include <string>
#include <string_view>

#include "error/error.h"

namespace nubix::utils {

Error SystemError(std::string_view operation, std::string_view path, int code = errno);

}  // namespace nubix::utils
