/*
 * Gives the process a network of its own by unsharing the namespace, mapping the user when not
 * root, and then switching on the loopback interface, which starts out down.
 */
#include "support/isolated_network.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace nubix::testing {
namespace {

bool writeFile(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out.flush());
}

}  // namespace

std::string EnterIsolatedNetwork() {
  // Read before unshare, since an unmapped user would see other ids afterwards.
  uid_t uid = getuid();
  gid_t gid = getgid();
  int flags = CLONE_NEWNET;
  // Without root, a new user namespace supplies the privilege that a network namespace needs.
  if (uid != 0) flags |= CLONE_NEWUSER;
  if (unshare(flags) != 0) return std::string("unshare: ") + std::strerror(errno);
  if (uid != 0) {
    // setgroups has to be denied before an unprivileged gid_map write is accepted. Uid 1000 gives
    // "0 1000 1": one id, seen as 0 inside.
    if (!writeFile("/proc/self/setgroups", "deny") ||
        !writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return "cannot map the user into the new namespace";
  }
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  ifreq req{};
  std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ioctl(fd, SIOCGIFFLAGS, &req) == 0;
  req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
  up = up && ioctl(fd, SIOCSIFFLAGS, &req) == 0;
  // close may overwrite errno.
  int saved = errno;
  close(fd);
  if (!up) return std::string("bringing lo up: ") + std::strerror(saved);
  return "";
}

}  // namespace nubix::testing
