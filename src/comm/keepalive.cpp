#include "comm/keepalive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace nubix::comm {

void KeepAlive(asio::ip::tcp::socket& socket) {
  const int fd = socket.native_handle();
  const int on = 1;
  const int idle = static_cast<int>(KEEPALIVE_IDLE.count());
  const int interval = static_cast<int>(KEEPALIVE_INTERVAL.count());
  const int probes = KEEPALIVE_PROBES;
  const unsigned userTimeout = static_cast<unsigned>(
      std::chrono::duration_cast<std::chrono::milliseconds>(UNACKNOWLEDGED_LIMIT).count());
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
}

}  // namespace nubix::comm
