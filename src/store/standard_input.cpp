/*
 * Spools standard input into a temporary file so that it can be handled by path.
 * CheckStandardInput tries the name and the temporary folder without reading any input, while
 * keepStandardInput repeats the name check and then drains the stream, which can be read only
 * once. Both resolve the name through offeredName, so they apply the same rule.
 */
#include "store/standard_input.h"

#include <fmt/format.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "chunks/chunk_geometry.h"
#include "store/file_name.h"
#include "utils/system_error.h"
#include "utils/temp_files.h"

namespace nubix::store {
namespace {

constexpr const char* NAME_VARIABLE = "NUBIX_STDIN_NAME";

Result<std::string> offeredName() {
  const char* given = std::getenv(NAME_VARIABLE);
  if (given == nullptr || *given == '\0') return std::string("stdin");
  auto name = receivableName(given);
  // A name that receivableName would change is refused rather than altered: what is offered is
  // exactly what was given.
  if (!name || *name != given)
    return Fail(fmt::format("{} is not a name a file can be offered under: {} must be a plain file name",
                            given, NAME_VARIABLE));
  return *name;
}

// Copies all of `from` into `to`; the error names what failed.
Result<void> copyAll(int from, int to, const std::string& path) {
  std::vector<char> block(chunks::CHUNK_SIZE);
  for (;;) {
    ssize_t n = ::read(from, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(utils::SystemError("read", "standard input"));
    if (n == 0) return {};
    // A write may take fewer bytes than asked, so the loop goes on from done until the block is
    // out.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(to, block.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return Fail(utils::SystemError("write", path));
      done += w;
    }
  }
}

}  // namespace

bool namesStandardInput(std::string_view path) { return path == "-" || path == "/dev/stdin"; }

Result<void> CheckStandardInput() {
  if (auto name = offeredName(); !name) return Fail(name.error());
  auto probe = utils::MakeTempFile("nubix-stdin-");
  if (!probe) return Fail(Error::Wrap("could not keep standard input: ", probe.error()));
  ::close(probe->fd);
  ::unlink(probe->path.c_str());
  struct statvfs fs {};
  // Only a successful statvfs that reports zero free blocks fails here; if the call itself fails,
  // the check passes and the copy decides.
  if (::statvfs(utils::TempFolder().c_str(), &fs) == 0 && fs.f_bavail == 0)
    return Fail(
        fmt::format("could not keep standard input in {}: no space left on device", utils::TempFolder()));
  return {};
}

Result<keptInput> keepStandardInput() {
  auto name = offeredName();
  if (!name) return Fail(name.error());
  auto file = utils::MakeTempFile("nubix-stdin-");
  if (!file) return Fail(Error::Wrap("could not keep standard input: ", file.error()));
  // The close below runs whether or not the copy worked, and its error counts only when the copy
  // had none, so the first cause is reported.
  auto copied = copyAll(STDIN_FILENO, file->fd, file->path);
  // A full disk may show only when the file is closed.
  if (::close(file->fd) != 0 && errno != EINTR && copied)
    copied = Fail(utils::SystemError("close", file->path));
  if (!copied) {
    return Fail(Error::Wrap(fmt::format("could not keep standard input in {}: ", utils::TempFolder()),
                            copied.error()));
  }
  return keptInput{file->path, std::move(*name)};
}

}  // namespace nubix::store
