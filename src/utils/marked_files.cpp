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
#include <string_view>

#include "log/log.h"

namespace nubix::utils {
namespace {

constexpr size_t MAX_LINE = 64 * 1024;

void skip(std::string_view line, std::string_view why) {
  log::Warn("not removing {:?} listed in {}: {}", line, MARKED_FILES, why);
}

// Why a listed name (a leading "./" dropped) is no name of a file directly
// in the working folder, if it is none.
std::optional<std::string_view> notInFolder(std::string_view name) {
  if (name.empty()) return "it names no file";
  if (name.find('\0') != std::string_view::npos) return "it holds a NUL byte";
  if (name.find('/') != std::string_view::npos) return "it is not a name in this folder";
  if (name.front() == '.') return "it is a hidden name";
  return std::nullopt;
}

// Removes a regular file of this user directly in the folder `dir`; a line
// that names anything else is skipped with a warning, one naming nothing
// there in silence.
void removeListed(int dir, std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return;
  const std::string name = line.starts_with("./") ? line.substr(2) : line;
  if (auto why = notInFolder(name)) return skip(line, *why);
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (S_ISLNK(st.st_mode)) return skip(line, "it is a symbolic link");
  if (!S_ISREG(st.st_mode)) return skip(line, "it is not a regular file");
  if (st.st_uid != ::geteuid()) return skip(line, "it is owned by another user");
  // Swapped for a link meanwhile, the link itself goes; for a folder, nothing.
  if (::unlinkat(dir, name.c_str(), 0) == 0) log::Trace("Removed {}", line);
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
  int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  const std::string marker(MARKED_FILES);
  int fd = ::openat(dir, marker.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) refuse("it is a symbolic link");
    ::close(dir);
    return;
  }
  std::FILE* f = nullptr;
  if (auto why = untrusted(fd)) {
    refuse(*why);
  } else {
    f = ::fdopen(fd, "rb");
  }
  if (f == nullptr) {
    ::close(fd);
    ::close(dir);
    return;
  }
  std::string line;
  bool tooLong = false;
  for (int c; (c = std::getc(f)) != EOF;) {
    if (c == '\n') {
      removeListed(dir, std::move(line));
      line.clear();
      continue;
    }
    if (line.size() == MAX_LINE) {
      tooLong = true;
      break;
    }
    line += static_cast<char>(c);
  }
  if (!tooLong && !line.empty()) removeListed(dir, std::move(line));
  std::fclose(f);
  ::unlinkat(dir, marker.c_str(), 0);
  ::close(dir);
}

// A name that cannot be compared counts as the marker's: it is refused.
bool IsMarkerName(std::string_view name) {
  static const std::optional<std::string> marker = folded(MARKED_FILES);
  auto candidate = folded(name);
  return !marker || !candidate || *candidate == *marker;
}

}  // namespace nubix::utils
