#include "models/startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <string_view>

#include "log/log.h"
#include "models/defaults.h"
#include "utils/config_dir.h"

namespace nubix::models {
namespace {

// Creates (or empties) the marker; every failure is silent.
void rememberInternalDns() {
  // The file stays empty; its existence is the whole setting.
  auto fname = getConfigFile(true);
  if (!fname) return;
  int fd = open(fname->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd >= 0) close(fd);
}

}  // namespace

Result<std::string> getConfigFile(bool requireValidPath) {
  auto dir = utils::GetConfigDir(requireValidPath);
  if (!dir) return Fail(dir.error());
  return utils::JoinPath({*dir, "internal-dns"});
}

void Startup(int argc, char** argv) {
  log::SetLevel("info");
  log::Init();
  log::SetDestination(STDERR_FILENO);

  // Only the exact texts count, anywhere, the program path included.
  bool remember = false;
  for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--internal-dns") {
      INTERNAL_DNS = true;
      break;
    }
    if (arg == "--remember") remember = true;
  }
  if (remember) rememberInternalDns();
  if (!INTERNAL_DNS) {
    if (auto fname = getConfigFile(false)) INTERNAL_DNS = utils::Exists(*fname);
  }
  log::Trace("Using internal DNS: {}", INTERNAL_DNS);
  // The relay names are resolved later, only if their values are needed
  // (DefaultRelay, DefaultRelay6).
}

}  // namespace nubix::models
