#include "utils/marked_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "log/log.h"

namespace nubix::utils {
namespace {

constexpr size_t MAX_LINE = 64 * 1024;

// Removes a regular file or an empty folder of this user; a link, another
// user's file or anything else stays.
void removeListed(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  struct stat st {};
  if (line.empty() || ::lstat(line.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return;
  int removed = -1;
  if (S_ISREG(st.st_mode)) removed = ::unlink(line.c_str());
  if (S_ISDIR(st.st_mode)) removed = ::rmdir(line.c_str());
  if (removed == 0) log::Trace("Removed {}", line);
}

// Why a marker that could be opened is not to be trusted, if it is not.
std::optional<std::string> untrusted(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return "it cannot be examined";
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  if (st.st_uid != ::geteuid()) return "it is owned by another user";
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return "it is writable by group or others";
  return std::nullopt;
}

void refuse(std::string_view why) { log::Warn("not removing the files listed in {}: {}", MARKED_FILES, why); }

// NFKC with full case folding (invalid UTF-8 becomes U+FFFD); nothing when
// the normaliser fails.
std::optional<std::string> folded(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkcCasefold = icu::Normalizer2::getNFKCCasefoldInstance(status);
  if (U_FAILURE(status)) return std::nullopt;
  icu::UnicodeString out = nfkcCasefold->normalize(
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))), status);
  if (U_FAILURE(status)) return std::nullopt;
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

}  // namespace

void RemoveMarkedFiles() {
  const std::string marker(MARKED_FILES);
  int fd = ::open(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) refuse("it is a symbolic link");
    return;
  }
  if (auto why = untrusted(fd)) {
    refuse(*why);
    ::close(fd);
    return;
  }
  std::FILE* f = ::fdopen(fd, "rb");
  if (f == nullptr) {
    ::close(fd);
    return;
  }
  std::string line;
  bool tooLong = false;
  for (int c; (c = std::getc(f)) != EOF;) {
    if (c == '\n') {
      removeListed(std::move(line));
      line.clear();
      continue;
    }
    if (line.size() == MAX_LINE) {
      tooLong = true;
      break;
    }
    line += static_cast<char>(c);
  }
  if (!tooLong && !line.empty()) removeListed(std::move(line));
  std::fclose(f);
  ::unlink(marker.c_str());
}

// A name that cannot be compared counts as the marker's: it is refused.
bool IsMarkerName(std::string_view name) {
  static const std::optional<std::string> marker = folded(MARKED_FILES);
  auto candidate = folded(name);
  return !marker || !candidate || *candidate == *marker;
}

}  // namespace nubix::utils
