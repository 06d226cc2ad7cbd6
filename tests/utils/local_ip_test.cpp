// LocalIP inside network namespaces of the test's own: no route (empty
// result, one error line), and a default route whose source address is not
// the first address on the interface.

#include "utils/local_ip.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "log/log.h"

namespace nubix::utils {
namespace {

using ::testing::HasSubstr;

struct Outcome {
  bool entered = false;  // the namespace could be made
  std::string address;
  std::string log;
  long sentPackets = -1;  // packets lo sent during the call
};

bool writeFile(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Packets sent by lo in the calling process's network namespace (sysfs would
// show the namespace it was mounted in; /proc/self/net follows the caller).
long loTxPackets() {
  std::ifstream f("/proc/self/net/dev");
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    if (name != "lo:") continue;
    long v = 0;
    for (int i = 0; i < 10; ++i) fields >> v;  // receive: 8 fields; send: bytes, packets
    return v;
  }
  return -1;
}

std::string readAll(int fd) {
  std::string all;
  char buf[4096];
  ssize_t n;
  off_t at = 0;
  while ((n = ::pread(fd, buf, sizeof buf, at)) > 0) {
    all.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return all;
}

// Runs LocalIP in a child process inside a new user and network namespace
// set up with the given `ip` commands (lo is brought up first).
Outcome inFreshNamespace(const std::vector<std::string>& setup) {
  int out = ::memfd_create("outcome", 0);
  int logFd = ::memfd_create("log", 0);
  pid_t child = ::fork();
  if (child == 0) {
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) ::_exit(3);
    writeFile("/proc/self/setgroups", "deny");
    if (!writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n")) ::_exit(3);
    if (!writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) ::_exit(3);
    std::vector<std::string> commands{"ip link set lo up"};
    commands.insert(commands.end(), setup.begin(), setup.end());
    for (const auto& c : commands) {
      if (std::system((c + " >/dev/null 2>&1").c_str()) != 0) ::_exit(4);
    }
    log::SetDestination(logFd);
    long before = loTxPackets();
    if (before < 0) ::_exit(6);
    std::string address = LocalIP();
    long after = loTxPackets();
    std::string text = address + "\n" + std::to_string(after - before) + "\n";
    if (::write(out, text.data(), text.size()) < 0) ::_exit(5);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  Outcome o;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    o.entered = true;
    std::string text = readAll(out);
    auto nl = text.find('\n');
    o.address = text.substr(0, nl);
    o.sentPackets = std::stol(text.substr(nl + 1));
    o.log = readAll(logFd);
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == 4) {
    ADD_FAILURE() << "an ip command failed inside the namespace";
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == 6) {
    ADD_FAILURE() << "no packet counter for lo in /proc/self/net/dev";
  }
  ::close(out);
  ::close(logFd);
  return o;
}

TEST(LocalIP, EmptyWithOneErrorLineWithoutARoute) {
  Outcome o = inFreshNamespace({});
  if (!o.entered) GTEST_SKIP() << "cannot create a user and network namespace here";
  EXPECT_EQ(o.address, "");
  EXPECT_THAT(o.log, ::testing::StartsWith("[error]\t"));
  EXPECT_THAT(o.log, HasSubstr("local_ip.cpp:"));
  EXPECT_THAT(o.log, HasSubstr("dial udp 8.8.8.8:80: connect: "));
  EXPECT_EQ(std::count(o.log.begin(), o.log.end(), '\n'), 1) << o.log;
}

TEST(LocalIP, SourceAddressOfTheDefaultRouteWithoutSendingAnything) {
  Outcome o = inFreshNamespace({"ip addr add 10.77.0.5/32 dev lo", "ip addr add 10.77.0.9/32 dev lo",
                                "ip route add default dev lo src 10.77.0.9"});
  if (!o.entered) GTEST_SKIP() << "cannot create a user and network namespace here";
  EXPECT_EQ(o.address, "10.77.0.9");
  EXPECT_EQ(o.log, "");
  EXPECT_EQ(o.sentPackets, 0);
}

}  // namespace
}  // namespace nubix::utils
