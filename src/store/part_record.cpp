/*
 * Turns a record into a few lines of text and back, and keeps it in a file beside the received
 * one. Writing goes through a temporary name that is synced and then renamed, so that a reader
 * finds the old record or the new one, not half of one. Reading gives nothing for content that
 * does not parse in full. Files are reached through the folder's descriptor; of the path, only the
 * last element names the record, the rest serves error messages.
 */
#include "store/part_record.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

#include "utils/hex.h"
#include "utils/sha256.h"
#include "utils/system_error.h"

namespace nubix::store {
namespace {

constexpr std::string_view PREFIX = ".";
constexpr std::string_view SUFFIX = ".nubix-part";
constexpr std::string_view LONG_PREFIX = ".nubix-part-";
constexpr std::string_view TEMP_SUFFIX = ".tmp";
constexpr std::string_view FIRST_LINE = "nubix-part 1\n";
// A record is a few short lines; anything longer is not one.
constexpr std::size_t MAX_RECORD_BYTES = 1024;

// parse takes the lines in exactly this order. The hash is written as hex because its raw bytes
// could hold a line feed, which ends a field.
std::string format(const PartRecord& r) {
  return fmt::format("{}id {}\nsize {}\nhash {}\ninode {}\n", FIRST_LINE, r.file.id, r.file.size,
                     utils::Hex(r.file.hash), r.inode);
}

// Takes "KEY VALUE\n" off the front of `text`.
std::optional<std::string_view> field(std::string_view& text, std::string_view key) {
  if (text.substr(0, key.size() + 1) != fmt::format("{} ", key)) return std::nullopt;
  text.remove_prefix(key.size() + 1);
  // The value may be empty, but its line feed must be there: a last line cut short is refused.
  auto end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  auto value = text.substr(0, end);
  text.remove_prefix(end + 1);
  return value;
}

template <class Int>
std::optional<Int> number(std::string_view digits, int base = 10) {
  Int n{};
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n, base);
  // from_chars stops at the first character that does not fit, so "12x" is caught by the end
  // check; no digits or a value too large for Int set ec.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

std::optional<std::string> bytesOfHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    // For an unsigned type from_chars takes no minus sign, so "-1" is no byte; "0a" gives 10.
    auto byte = number<unsigned>(hex.substr(i, 2), 16);
    if (!byte) return std::nullopt;
    bytes.push_back(static_cast<char>(*byte));
  }
  return bytes;
}

std::optional<PartRecord> parse(std::string_view text) {
  if (text.substr(0, FIRST_LINE.size()) != FIRST_LINE) return std::nullopt;
  text.remove_prefix(FIRST_LINE.size());
  auto id = field(text, "id");
  // Each field is read only if the one before was found, so testing the last covers all four.
  auto size = id ? field(text, "size") : std::nullopt;
  auto hash = size ? field(text, "hash") : std::nullopt;
  auto inode = hash ? field(text, "inode") : std::nullopt;
  if (!inode || !text.empty()) return std::nullopt;
  PartRecord r;
  auto sizeValue = number<std::int64_t>(*size);
  auto hashBytes = bytesOfHex(*hash);
  auto inodeValue = number<ino_t>(*inode);
  if (!sizeValue || !hashBytes || !inodeValue) return std::nullopt;
  r.file = FileIdentity{std::string(*id), *sizeValue, std::move(*hashBytes)};
  r.inode = *inodeValue;
  return r;
}

// The record's name and its path as shown, beside the file `path`.
std::pair<std::string, std::string> recordBeside(const std::string& path) {
  // For a/b.txt this gives .b.txt.nubix-part and a/.b.txt.nubix-part.
  auto slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string name = partRecordName(slash == std::string::npos ? path : path.substr(slash + 1));
  return {name, folder + name};
}

// Writes all of `text` to fd; false with errno set on failure.
bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t w = ::write(fd, text.data(), text.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write that takes nothing sets no errno, so the caller's message is given one.
      if (w == 0) errno = EIO;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(w));
  }
  return true;
}

}  // namespace

std::string partRecordName(const std::string& name) {
  // The temporary suffix counts too, as the record is first written under it: with a NAME_MAX of
  // 255, names up to 239 bytes fit and longer ones go by their hash.
  if (PREFIX.size() + name.size() + SUFFIX.size() + TEMP_SUFFIX.size() <= NAME_MAX)
    return fmt::format("{}{}{}", PREFIX, name, SUFFIX);
  return fmt::format("{}{}", LONG_PREFIX, utils::SHA256(name));
}

bool IsPartRecordName(std::string_view name) {
  if (name.ends_with(TEMP_SUFFIX)) name.remove_suffix(TEMP_SUFFIX.size());
  return name.starts_with(LONG_PREFIX) || (name.starts_with(PREFIX) && name.ends_with(SUFFIX));
}

std::optional<PartRecord> readPartRecord(int folderFd, const std::string& path) {
  const std::string name = recordBeside(path).first;
  // O_NONBLOCK keeps a FIFO at this name from stalling the open until a writer comes; the type
  // check below then refuses it.
  int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // One byte over the limit, so that a file too long is noticed instead of being cut to fit.
  std::string text(MAX_RECORD_BYTES + 1, '\0');
  ssize_t got = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) got = ::pread(fd, text.data(), text.size(), 0);
  ::close(fd);
  if (got < 0 || static_cast<std::size_t>(got) > MAX_RECORD_BYTES) return std::nullopt;
  text.resize(static_cast<std::size_t>(got));
  return parse(text);
}

Result<void> writePartRecord(int folderFd, const std::string& path, const PartRecord& record) {
  auto [name, shown] = recordBeside(path);
  const std::string temp = name + std::string(TEMP_SUFFIX);
  const std::string shownTemp = shown + std::string(TEMP_SUFFIX);
  // Whatever a crash left at the temporary name goes; O_EXCL then refuses
  // anything put there since, a link included.
  ::unlinkat(folderFd, temp.c_str(), 0);
  int fd = ::openat(folderFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(utils::SystemError("open", shownTemp));
  Result<void> done;
  if (!writeAll(fd, format(record))) {
    done = Fail(utils::SystemError("write", shownTemp));
  } else if (::fsync(fd) != 0) {
    done = Fail(utils::SystemError("sync", shownTemp));
  }
  // An earlier error is kept over one from close. An interrupted close is no failure, the content
  // being synced by then.
  if (::close(fd) != 0 && done && errno != EINTR) done = Fail(utils::SystemError("close", shownTemp));
  if (done && ::renameat(folderFd, temp.c_str(), folderFd, name.c_str()) != 0)
    done = Fail(utils::SystemError("rename", shown));
  // The record already under the final name, if any, is untouched by a failure.
  if (!done) ::unlinkat(folderFd, temp.c_str(), 0);
  return done;
}

void removePartRecord(int folderFd, const std::string& path) {
  // A record left behind is harmless: it matches only the file it was made
  // for, which is then found complete and verified again.
  ::unlinkat(folderFd, recordBeside(path).first.c_str(), 0);
}

}  // namespace nubix::store
