/*
 * Words an errno value as an Error and sorts it into one of two kinds.
 */
#include "utils/system_error.h"

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace nubix::utils {

Error SystemError(std::string_view operation, std::string_view path, int code) {
  std::string reason = std::strerror(code);
  // Lowered to read on after the colon: "Permission denied" becomes "permission denied".
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  ErrorKind kind = code == ENOSPC || code == EDQUOT ? ErrorKind::no_space : ErrorKind::other;
  return Error(fmt::format("{} {}: {}", operation, path, reason), kind);
}

}  // namespace nubix::utils
