/*
 * Serves DNS replies from a fixed table on a background thread. The constructor binds the socket
 * and starts the thread; serve() then polls the socket and a wake-up pipe, has replyTo() build
 * each answer, and holds it in a queue until it is due. The destructor writes to the pipe to stop
 * the thread. Only the list of asked names is shared with callers while the thread runs, and the
 * mutex guards it.
 */
#include "models/dns_responder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace nubix::models::testing {
namespace {

constexpr uint16_t typeA = 1, typeAAAA = 28;

uint16_t get16(const std::string& b, size_t at) {
  // The casts through uint8_t matter where char is signed: a byte such as 0xC0 would otherwise
  // extend its sign into the upper bits. The caller makes sure that at + 1 is inside the string.
  return static_cast<uint16_t>((static_cast<uint8_t>(b[at]) << 8) | static_cast<uint8_t>(b[at + 1]));
}
void put16(std::string& b, uint16_t v) {
  b += static_cast<char>(v >> 8);
  b += static_cast<char>(v & 0xff);
}

}  // namespace

DnsResponder::DnsResponder(std::string ip, Answers answers) : answers_(std::move(answers)) {
  sockaddr_storage addr{};
  socklen_t len = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
  if (inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(53);
    len = sizeof *v4;
  } else if (inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(53);
    len = sizeof *v6;
  } else {
    error_ = "not an IP address: " + ip;
    return;
  }
  fd_ = socket(addr.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int one = 1;
  if (addr.ss_family == AF_INET6) setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || pipe2(wake_, O_CLOEXEC) != 0) {
    error_ = "binding " + ip + ":53: " + std::strerror(errno);
    return;
  }
  // Started last, when socket and pipe are ready. After an earlier return there is no thread to
  // join, and the destructor only closes what was opened.
  thread_ = std::thread([this] { serve(); });
}

DnsResponder::~DnsResponder() {
  if (thread_.joinable()) {
    // The byte ends a poll that may be waiting without limit. The join comes before the closes so
    // that the thread never works on a closed descriptor.
    char b = 0;
    (void)!write(wake_[1], &b, 1);
    thread_.join();
  }
  for (int fd : {fd_, wake_[0], wake_[1]})
    if (fd >= 0) close(fd);
}

std::vector<std::string> DnsResponder::Asked() const {
  std::lock_guard lock(mu_);
  return asked_;
}

void DnsResponder::serve() {
  std::vector<pending> queue;
  for (;;) {
    auto now = std::chrono::steady_clock::now();
    int timeout = -1;
    for (auto it = queue.begin(); it != queue.end();) {
      if (it->due <= now) {
        sendto(fd_, it->reply.data(), it->reply.size(), 0, reinterpret_cast<const sockaddr*>(it->to.data()),
               static_cast<socklen_t>(it->to.size()));
        it = queue.erase(it);
        continue;
      }
      // Rounded up, because 0.4 ms cut down to 0 would make poll return at once and the loop spin
      // until the reply is due. The shortest wait wins; with an empty queue the timeout stays -1
      // and poll blocks.
      int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(it->due - now).count());
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
      ++it;
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, timeout) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    char buf[1500];
    sockaddr_storage from{};
    socklen_t fromLen = sizeof from;
    ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n <= 0) continue;
    std::string reply = replyTo(std::string(buf, static_cast<size_t>(n)));
    // Silence is applied after replyTo(), so a silent server still records the names it was asked.
    if (answers_.silent || reply.empty()) continue;
    queue.push_back({now + answers_.delay, std::string(reinterpret_cast<char*>(&from), fromLen), reply});
  }
}

// The reply to one query (empty for a malformed one); records the name asked.
std::string DnsResponder::replyTo(const std::string& query) {
  // The header takes 12 bytes, and the count at offset 4 must be exactly one question.
  if (query.size() < 12 || get16(query, 4) != 1) return "";
  std::string name;
  size_t at = 12;
  // A name is a run of labels, each a length byte and its text, closed by a zero byte: 5 "relay" 4
  // "test" 0 becomes "relay.test". Lengths above 63 are not plain labels and are refused.
  while (at < query.size() && query[at] != 0) {
    size_t len = static_cast<uint8_t>(query[at]);
    if (len > 63 || at + 1 + len > query.size()) return "";
    if (!name.empty()) name += '.';
    for (size_t i = 0; i < len; ++i)
      name += static_cast<char>(std::tolower(static_cast<uint8_t>(query[at + 1 + i])));
    at += 1 + len;
  }
  // Five bytes must remain from here: the closing zero, two of type and two of class. This also
  // catches a name that runs to the end without its zero.
  if (at + 5 > query.size()) return "";
  uint16_t type = get16(query, at + 1);
  size_t questionEnd = at + 5;
  {
    std::lock_guard lock(mu_);
    asked_.push_back(name);
  }

  auto found = answers_.records.find(name);
  // An address is used only if it parses in the family asked for. A known name without such an
  // address gets a reply with no answers but no error code, unlike an unknown name.
  std::vector<std::string> rdata;
  if (found != answers_.records.end()) {
    for (const auto& text : found->second) {
      char raw[16];
      if (type == typeA && inet_pton(AF_INET, text.c_str(), raw) == 1) rdata.emplace_back(raw, 4);
      if (type == typeAAAA && inet_pton(AF_INET6, text.c_str(), raw) == 1) rdata.emplace_back(raw, 16);
    }
  }
  std::string reply = query.substr(0, 2);                                  // id
  uint16_t flags = 0x8000 | 0x0400 | 0x0080 | (get16(query, 2) & 0x0100);  // QR, AA, RA, RD copied
  if (found == answers_.records.end()) flags |= 3;                         // NXDOMAIN
  put16(reply, flags);
  put16(reply, 1);
  put16(reply, static_cast<uint16_t>(rdata.size()));
  put16(reply, 0);
  put16(reply, 0);
  reply += query.substr(12, questionEnd - 12);
  for (const auto& r : rdata) {
    // A compression pointer to offset 12, where the copied question starts right after the header.
    put16(reply, 0xC00C);  // the name of the question
    put16(reply, type);
    put16(reply, 1);  // IN
    // Upper half of the 32-bit TTL; with the next value it makes 60 seconds.
    put16(reply, 0);
    put16(reply, 60);  // TTL
    put16(reply, static_cast<uint16_t>(r.size()));
    reply += r;
  }
  return reply;
}

}  // namespace nubix::models::testing
