/*
 * Local checks come first and the relay last, and the first failure is returned with the rest
 * skipped. The descriptor and the connection opened here are closed again, so seeding opens its
 * files anew and reports its own errors.
 */
#include "swarm/send_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "comm/comm.h"
#include "runtime/spawn.h"
#include "store/standard_input.h"
#include "utils/system_error.h"

namespace nubix::swarm {
namespace {

// A file or folder that seeding will read: it opens.
Result<void> checkReadable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(utils::SystemError("stat", path));
  // O_DIRECTORY makes the open fail if the folder was replaced by something else since the stat;
  // the files below it are not tried.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (S_ISDIR(st.st_mode) ? O_DIRECTORY : 0));
  if (fd < 0) return Fail(utils::SystemError("open", path));
  ::close(fd);
  return {};
}

// The relay takes a connection; it is closed at once.
Result<void> checkRelay(const std::string& address) {
  auto c = runtime::BlockOn(comm::NewConnection(address, std::nullopt, {}));
  if (!c) return Fail(Error::Wrap("could not join room: ", c.error()));
  (*c)->Close();
  return {};
}

}  // namespace

Result<void> CheckStandardInputOnce(const std::vector<std::string>& files) {
  if (std::count_if(files.begin(), files.end(), store::namesStandardInput) > 1)
    return Fail("standard input can be seeded only once (- and /dev/stdin both name it)");
  return {};
}

Result<void> CheckSend(const Options& opts) {
  if (auto once = CheckStandardInputOnce(opts.Files); !once) return once;
  for (const auto& path : opts.Files) {
    // Standard input needs its own check, since stat would look for a file called "-".
    auto usable = store::namesStandardInput(path) ? store::CheckStandardInput() : checkReadable(path);
    if (!usable) return usable;
  }
  return checkRelay(opts.RelayAddress);
}

}  // namespace nubix::swarm
