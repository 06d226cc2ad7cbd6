/*
 * Asks the kernel which source address it would use towards a public host, by connecting a UDP
 * socket and reading back its own name. A failed socket, connect or getsockname call is logged and
 * gives an empty string.
 */
#include "utils/local_ip.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "log/log.h"

namespace nubix::utils {
namespace {

constexpr const char* PROBE_HOST = "8.8.8.8";
constexpr int PROBE_PORT = 80;

// Reads errno as it stands, so call it before anything that may change it.
std::string errnoText() { return std::strerror(errno); }

}  // namespace

std::string LocalIP() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    log::Error("dial udp {}:{}: socket: {}", PROBE_HOST, PROBE_PORT, errnoText());
    return "";
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(PROBE_PORT);
  ::inet_pton(AF_INET, PROBE_HOST, &to.sin_addr);
  // Connecting a UDP socket only chooses the route and the source address.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    log::Error("dial udp {}:{}: connect: {}", PROBE_HOST, PROBE_PORT, errnoText());
    ::close(fd);
    return "";
  }
  sockaddr_in local{};
  socklen_t size = sizeof local;
  int got = ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size);
  // close may overwrite errno, so the value left by getsockname is kept and put back before it is
  // logged.
  int saved = errno;
  ::close(fd);
  if (got != 0) {
    errno = saved;
    log::Error("dial udp {}:{}: getsockname: {}", PROBE_HOST, PROBE_PORT, errnoText());
    return "";
  }
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
  return text;
}

}  // namespace nubix::utils
