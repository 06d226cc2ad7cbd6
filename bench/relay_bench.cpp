// Relay benchmark: many room members from one process against a running
// relay. It fills the rooms, reads the relay's resident memory before and
// after, then times single joins: from sending one join to the moment the
// last member of that room (the joiner included) has the list naming it.
// Then, with --full-room N, it fills a room of plain members and one of
// extended ones (that read the room's changes) to N - 1 and measures, per
// join of the member that makes the room N and per its departure, the bytes
// the room's members receive and the relay's CPU time: whole lists against
// changes, in the same run.
// Prints figures only. Run it through bench/relay.sh, which gives it a relay
// of its own inside a network namespace.
//
//   relay_bench --relay 127.0.0.1:9009 --pid <relay pid> [--members 10000]
//               [--rooms 1000] [--samples 1000] [--full-room 4096] [--changes 10]

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tcp/control_message.h"
#include "tcp/reach.h"

namespace {

namespace tcp = nubix::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Settings {
  std::string host = "127.0.0.1";
  int port = 9009;
  int pid = 0;
  int members = 10000;
  int rooms = 1000;
  int samples = 1000;
  int fullRoom = 0;  // members of each full room; 0: no full rooms
  int changes = 10;  // joins (and as many departures) measured in each
};

struct Member {
  int fd = -1;
  int room = 0;
  std::string id;
  std::string out;  // bytes of the join not yet written
  std::string in;   // bytes read, not yet a whole frame
  bool connected = false;
  bool closed = false;
  int lists = 0;                             // frames received
  std::optional<Clock::time_point> sawMark;  // when a list naming `mark` arrived
  Clock::time_point joinSent;                // when the last byte of the join went out
  std::size_t bytes = 0;                     // of the frames received
  int held = -1;                             // members of its room as its frames tell, once known
};

// Puts the magic bytes and the body's length, four bytes with the lowest first, before the body: a
// body of 300 bytes gets 2c 01 00 00. readIn takes the same layout apart.
std::string frame(const std::string& body) {
  auto n = static_cast<std::uint32_t>(body.size());
  std::string out = "vexo";
  for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xff);
  return out + body;
}

// Finds the VmRSS line and lets stol skip the blanks after the colon and stop at the unit. Returns
// -1 if the status cannot be opened or has no such line.
long rssKiB(int pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

int occurrences(std::string_view body, std::string_view key) {
  int n = 0;
  for (size_t at = body.find(key); at != std::string_view::npos; at = body.find(key, at + 1)) ++n;
  return n;
}

// The members a room holds after a frame, given what the frames before told:
// a full list (its "addr" keys but the empty peer's; extended entries say
// "addrs") or one change.
int heldAfter(std::string_view body, int held) {
  if (body.starts_with("{\"type\":\"peers\"")) return occurrences(body, "\"addr\":") - 1;
  if (body.find("\"join\":{") != std::string_view::npos) return held + 1;
  if (body.find("\"leave\":") != std::string_view::npos) return held - 1;
  return held;
}

class Swarm {
 public:
  explicit Swarm(const Settings& s) : s_(s), epoll_(epoll_create1(EPOLL_CLOEXEC)) {
    addr_.sin_family = AF_INET;
    addr_.sin_port = htons(static_cast<std::uint16_t>(s.port));
    inet_pton(AF_INET, s.host.c_str(), &addr_.sin_addr);
  }

  // Starts a member's connection; its join goes out once connected. An
  // extended member joins with the relay extension, and so reads changes.
  int Add(int room, std::string id, std::string addr, bool extended = false) {
    Member m;
    m.room = room;
    m.id = std::move(id);
    tcp::ControlMessage join;
    join.Type = "join";
    join.Room = fmt::format("{:064x}", room);  // as long as a real room id
    join.Peer = {m.id, addr};
    m.out = frame(extended ? tcp::EncodeReachJoin(join, {addr}) : tcp::EncodeControlMessage(join));
    m.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m.fd < 0) {
      ++errors;
      fmt::print(stderr, "socket: {}\n", std::strerror(errno));
      return -1;
    }
    int one = 1;
    setsockopt(m.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int index = static_cast<int>(members.size());
    if (connect(m.fd, reinterpret_cast<sockaddr*>(&addr_), sizeof addr_) != 0 && errno != EINPROGRESS) {
      ++errors;
      fmt::print(stderr, "connect: {}\n", std::strerror(errno));
      close(m.fd);
      return -1;
    }
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT;
    ev.data.u32 = static_cast<std::uint32_t>(index);
    epoll_ctl(epoll_, EPOLL_CTL_ADD, m.fd, &ev);
    members.push_back(std::move(m));
    ++connecting;
    return index;
  }

  // Handles what is ready, waiting at most `wait`.
  void Poll(std::chrono::milliseconds wait) {
    epoll_event events[256];
    int n = epoll_wait(epoll_, events, 256, static_cast<int>(wait.count()));
    // One timestamp serves the whole batch, so the time spent reading earlier sockets is not added
    // to the arrival times of later ones.
    auto now = Clock::now();
    for (int i = 0; i < n; ++i) {
      Member& m = members[events[i].data.u32];
      if (m.closed) continue;
      if (!m.connected && (events[i].events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
        int err = 0;
        socklen_t len = sizeof err;
        // A failed connect wakes the socket too, so only SO_ERROR tells success from failure.
        getsockopt(m.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        // Counted down on either outcome: main holds back new members while 256 are connecting,
        // and failed ones must free their place.
        --connecting;
        if (err != 0) {
          fail(m, fmt::format("connect: {}", std::strerror(err)));
          continue;
        }
        m.connected = true;
      }
      if (m.connected && !m.out.empty()) writeOut(m);
      if (m.connected && (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))) readIn(m, now);
    }
  }

  // Poll until `done` holds or the deadline passes; false at the deadline.
  template <class Done>
  bool Until(Done done, std::chrono::milliseconds limit) {
    auto until = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() > until) return false;
      Poll(5ms);
    }
    return true;
  }

  // A member of room `room` counts as having seen `id` once a list holds it.
  void Mark(const std::string& id) {
    // With the key and both quotes in the pattern, only a complete id matches, not a part of a
    // longer one.
    mark_ = "\"id\":\"" + id + "\"";
    for (auto& m : members) m.sawMark.reset();
  }

  std::vector<Member> members;
  int connecting = 0;
  int errors = 0;

  // Closes a member's connection: it leaves its room.
  void Leave(Member& m) {
    m.closed = true;
    epoll_ctl(epoll_, EPOLL_CTL_DEL, m.fd, nullptr);
    close(m.fd);
  }

 private:
  void fail(Member& m, const std::string& why) {
    // Only the messages stop after ten errors; the count goes on for the final report.
    if (errors++ < 10) fmt::print(stderr, "member {}: {}\n", m.id, why);
    m.closed = true;
    epoll_ctl(epoll_, EPOLL_CTL_DEL, m.fd, nullptr);
    close(m.fd);
  }

  void writeOut(Member& m) {
    // send may take only part of the join. The rest stays in m.out, and the next EPOLLOUT resumes
    // with it.
    while (!m.out.empty()) {
      ssize_t n = send(m.fd, m.out.data(), m.out.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EAGAIN) return;
      if (n < 0) return fail(m, fmt::format("send: {}", std::strerror(errno)));
      m.out.erase(0, static_cast<size_t>(n));
    }
    m.joinSent = Clock::now();
    epoll_event ev{};
    ev.events = EPOLLIN;
    // The index is recovered from the member's place in the vector, so m must be an element of
    // members, not a copy.
    ev.data.u32 = static_cast<std::uint32_t>(&m - members.data());
    epoll_ctl(epoll_, EPOLL_CTL_MOD, m.fd, &ev);
  }

  void readIn(Member& m, Clock::time_point now) {
    char buf[65536];
    for (;;) {
      ssize_t n = recv(m.fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EAGAIN) break;
      if (n <= 0) return fail(m, n == 0 ? "the relay closed the connection" : std::strerror(errno));
      m.in.append(buf, static_cast<size_t>(n));
    }
    size_t at = 0;
    while (m.in.size() - at >= 8) {
      if (m.in.compare(at, 4, "vexo") != 0) return fail(m, "a frame without the magic bytes");
      std::uint32_t len = 0;
      for (int i = 7; i >= 4; --i) len = (len << 8) | static_cast<unsigned char>(m.in[at + i]);
      if (m.in.size() - at - 8 < len) break;
      const std::string_view body(m.in.data() + at + 8, len);
      ++m.lists;
      m.bytes += len;
      m.held = heldAfter(body, m.held);
      if (!mark_.empty() && !m.sawMark && body.find(mark_) != std::string_view::npos) m.sawMark = now;
      at += 8 + len;
    }
    m.in.erase(0, at);
  }

  Settings s_;
  int epoll_;
  sockaddr_in addr_{};
  std::string mark_;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Picks the nearest rank without interpolating: for 1000 values and p = 0.99, 0.99 * 999 + 0.5 =
// 989.51 selects index 989. The vector is taken by value, so sorting leaves the caller's order
// alone.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// The CPU time (user and system) the process has spent so far.
double cpuMs(int pid) {
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command name, which ends with the last ')'.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stol(field);  // utime, stime
  }
  return 1000.0 * static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string bytesText(double bytes) {
  if (bytes >= 1e6) return fmt::format("{:.1f} MB", bytes / 1e6);
  return fmt::format("{:.1f} KB", bytes / 1e3);
}

// A room of s.fullRoom - 1 members of one kind, then s.changes joins of the
// member that fills it, each followed by its departure: per join and per
// departure, the bytes the room's members received and the relay's CPU time.
void fullRoom(Swarm& swarm, const Settings& s, int room, bool extended) {
  const char* kind = extended ? "extended (changes)" : "plain (whole lists)";
  const std::uint64_t base = extended ? 0x4000000000000000ull : 0x3000000000000000ull;
  std::vector<int> group;
  auto address = [](int i) {
    return fmt::format("10.{}.{}.{}:{}", 200 + (i >> 16), (i >> 8) & 255, i & 255, 40000);
  };
  const int others = s.fullRoom - 1;
  for (int i = 0; i < others; ++i) {
    while (swarm.connecting >= 256) swarm.Poll(5ms);
    int at = swarm.Add(room, fmt::format("{:016x}", base + static_cast<unsigned>(i)), address(i), extended);
    if (at >= 0) group.push_back(at);
  }
  auto allHold = [&](int n) {
    for (int i : group) {
      const Member& m = swarm.members[static_cast<size_t>(i)];
      if (!m.closed && m.held != n) return false;
    }
    return true;
  };
  auto received = [&] {
    double sum = 0;
    for (int i : group) sum += static_cast<double>(swarm.members[static_cast<size_t>(i)].bytes);
    return sum;
  };
  if (!swarm.Until([&] { return allHold(others); }, 600s)) {
    fmt::print("full room, {}: the room of {} did not settle within 600 s\n", kind, others);
    return;
  }
  std::vector<double> joinBytes, leaveBytes, joinCpu, leaveCpu;
  for (int k = 0; k < s.changes; ++k) {
    const double bytes0 = received(), cpu0 = cpuMs(s.pid);
    int joiner = swarm.Add(room, fmt::format("{:016x}", base + 0x100000000ull + static_cast<unsigned>(k)),
                           address(others + k), extended);
    if (joiner < 0) break;
    group.push_back(joiner);
    if (!swarm.Until([&] { return allHold(s.fullRoom); }, 120s)) break;
    const double bytes1 = received(), cpu1 = cpuMs(s.pid);
    swarm.Leave(swarm.members[static_cast<size_t>(joiner)]);
    if (!swarm.Until([&] { return allHold(others); }, 120s)) break;
    joinBytes.push_back(bytes1 - bytes0);
    joinCpu.push_back(cpu1 - cpu0);
    leaveBytes.push_back(received() - bytes1);
    leaveCpu.push_back(cpuMs(s.pid) - cpu1);
    // Apart by more than the relay's pace of whole lists: one list per change.
    swarm.Until([] { return false; }, 300ms);
  }
  fmt::print(
      "full room of {}, {}: per join {} received, relay CPU {:.1f} ms; per departure {}, {:.1f} ms "
      "(medians of {})\n",
      s.fullRoom, kind, bytesText(percentile(joinBytes, 0.5)), percentile(joinCpu, 0.5),
      bytesText(percentile(leaveBytes, 0.5)), percentile(leaveCpu, 0.5), joinBytes.size());
  for (int i : group) {
    Member& m = swarm.members[static_cast<size_t>(i)];
    if (!m.closed) swarm.Leave(m);
  }
}

std::optional<Settings> parse(int argc, char** argv) {
  Settings s;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i], value = argv[i + 1];
    if (key == "--relay") {
      auto colon = value.rfind(':');
      if (colon == std::string::npos) return std::nullopt;
      s.host = value.substr(0, colon);
      s.port = std::stoi(value.substr(colon + 1));
    } else if (key == "--pid") {
      s.pid = std::stoi(value);
    } else if (key == "--members") {
      s.members = std::stoi(value);
    } else if (key == "--rooms") {
      s.rooms = std::stoi(value);
    } else if (key == "--samples") {
      s.samples = std::stoi(value);
    } else if (key == "--full-room") {
      s.fullRoom = std::stoi(value);
    } else if (key == "--changes") {
      s.changes = std::stoi(value);
    } else {
      return std::nullopt;
    }
  }
  if (s.pid <= 0 || s.rooms <= 0 || s.members < s.rooms) return std::nullopt;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  auto settings = parse(argc, argv);
  if (!settings) {
    fmt::print(
        stderr,
        "usage: relay_bench --relay host:port --pid <relay pid> [--members N] [--rooms N] [--samples N]"
        " [--full-room N] [--changes N]\n");
    return 2;
  }
  const Settings& s = *settings;
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);

  Swarm swarm(s);
  const long rssBefore = rssKiB(s.pid);

  // Fill the rooms, a bounded number of connections in flight at a time.
  auto fillStart = Clock::now();
  std::vector<int> roomSize(static_cast<size_t>(s.rooms), 0);
  for (int i = 0; i < s.members; ++i) {
    while (swarm.connecting >= 256) swarm.Poll(5ms);
    int room = i % s.rooms;
    ++roomSize[static_cast<size_t>(room)];
    swarm.Add(room, fmt::format("{:016x}", 0x1000000000000000ull + static_cast<unsigned>(i)),
              fmt::format("10.{}.{}.{}:{}", (i >> 16) & 255, (i >> 8) & 255, i & 255, 40000 + i % 20000));
  }
  auto settled = [&] {
    for (const auto& m : swarm.members) {
      if (m.closed) continue;
      if (!m.connected || m.held != roomSize[static_cast<size_t>(m.room)]) return false;
    }
    return true;
  };
  bool filled = swarm.Until(settled, 180s);
  auto fillTime = Clock::now() - fillStart;
  const long rssAfter = rssKiB(s.pid);
  int held = 0;
  for (const auto& m : swarm.members) held += m.closed ? 0 : 1;

  fmt::print("members held:          {} of {} in {} rooms{}\n", held, s.members, s.rooms,
             filled ? "" : " (lists not settled within 180 s)");
  fmt::print("fill time:             {:.0f} ms (connect, join, every list final)\n", ms(fillTime));
  fmt::print("relay RSS:             {} KiB before, {} KiB after\n", rssBefore, rssAfter);
  fmt::print("relay RSS per member:  {:.2f} KiB\n",
             static_cast<double>(rssAfter - rssBefore) / std::max(held, 1));

  // One join at a time, each into another room.
  std::vector<std::vector<int>> inRoom(static_cast<size_t>(s.rooms));
  for (int i = 0; i < static_cast<int>(swarm.members.size()); ++i)
    inRoom[static_cast<size_t>(swarm.members[static_cast<size_t>(i)].room)].push_back(i);
  std::vector<double> latencies;
  int timedOut = 0;
  for (int k = 0; k < s.samples; ++k) {
    int room = k % s.rooms;
    std::string id = fmt::format("{:016x}", 0x2000000000000000ull + static_cast<unsigned>(k));
    swarm.Mark(id);
    int joiner = swarm.Add(room, id, "10.255.0.1:40000");
    if (joiner < 0) break;
    inRoom[static_cast<size_t>(room)].push_back(joiner);
    const auto& group = inRoom[static_cast<size_t>(room)];
    auto allSaw = [&] {
      for (int i : group) {
        const Member& m = swarm.members[static_cast<size_t>(i)];
        if (!m.closed && !m.sawMark) return false;
      }
      return true;
    };
    if (!swarm.Until(allSaw, 10s)) {
      ++timedOut;
      continue;
    }
    const Clock::time_point start = swarm.members[static_cast<size_t>(joiner)].joinSent;
    Clock::time_point last = start;
    for (int i : group) {
      const Member& m = swarm.members[static_cast<size_t>(i)];
      if (m.sawMark) last = std::max(last, *m.sawMark);
    }
    latencies.push_back(ms(last - start));
  }
  fmt::print(
      "join to last member:   median {:.3f} ms, p99 {:.3f} ms, max {:.3f} ms over {} joins ({} timed out)\n",
      percentile(latencies, 0.5), percentile(latencies, 0.99), percentile(latencies, 1.0), latencies.size(),
      timedOut);
  if (s.fullRoom > 0) {
    fullRoom(swarm, s, s.rooms + 1, false);
    fullRoom(swarm, s, s.rooms + 2, true);
  }
  fmt::print("errors:                {}\n", swarm.errors);
  return 0;
}
