// Dialing: the time limit, its log lines, addresses that mean this machine.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <string>
#include <vector>

#include "comm/comm.h"
#include "runtime/spawn.h"
#include "support/log_capture.h"
#include "support/loopback.h"

namespace nubix::comm {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::LogCapture;
using ::testing::StartsWith;

// Port 0 in listen lets the system pick a free port, which the test reads back from the acceptor.
// host is joined to that port as plain text, so an IPv6 address has to bring its own brackets, as
// in "[::1]".
struct Target {
  std::string name;
  asio::ip::tcp::endpoint listen;
  std::string host;  // dialed as host:port
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }

class Dialing : public ::testing::TestWithParam<Target> {};

// One thread plays both ends. The kernel completes the handshake from the listen queue, so the
// dial can finish before accept() is called.
TEST_P(Dialing, ReachesTheListenerAndCarriesFrames) {
  LogCapture log;
  auto acceptor = testing::PlainAcceptor(GetParam().listen);
  std::string address = GetParam().host + ":" + std::to_string(acceptor.local_endpoint().port());
  auto c = runtime::BlockOn(NewConnection(address));
  ASSERT_TRUE(c.has_value()) << c.error().Message();
  auto far = Comm::New(acceptor.accept());
  ASSERT_TRUE(runtime::BlockOn((*c)->Send("ping")).has_value());
  auto got = runtime::BlockOn(far->Receive());
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(*got, "ping");
  // No limit is passed to NewConnection here, so this also pins the default of 30s. The address is
  // logged as dialed: an empty host gives ":" and the port alone.
  EXPECT_THAT(log.Text(), HasSubstr("dialing to " + address + " with timelimit 30s\n"));
  EXPECT_THAT(log.Text(), HasSubstr("connected to '" + address + "'\n"));
}

// The last three hosts name no particular machine, yet the dial has to reach a loopback listener
// of the matching family. The case names become part of the test names, so they may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Comm, Dialing,
    ::testing::Values(Target{"ipv4", {asio::ip::address_v4::loopback(), 0}, "127.0.0.1"},
                      Target{"ipv6", {asio::ip::address_v6::loopback(), 0}, "[::1]"},
                      Target{"name", {asio::ip::address_v4::loopback(), 0}, "localhost"},
                      Target{"empty_host", {asio::ip::address_v4::loopback(), 0}, ""},
                      Target{"unspecified_v4", {asio::ip::address_v4::loopback(), 0}, "0.0.0.0"},
                      Target{"unspecified_v6", {asio::ip::address_v6::loopback(), 0}, "[::]"}),
    [](const auto& info) { return info.param.name; });

TEST(DialFailures, RefusedConnectionIsWrappedAndLogged) {
  LogCapture log;
  std::uint16_t port;
  {
    // The block closes the acceptor but keeps its port number, which gives an address that refuses
    // the connection.
    auto a = testing::PlainAcceptor();
    port = a.local_endpoint().port();
  }  // nothing listens there any more
  std::string address = "127.0.0.1:" + std::to_string(port);
  auto c = runtime::BlockOn(NewConnection(address, 5s));
  ASSERT_FALSE(c.has_value());
  // Only the start is compared, because the reason after "connect: " comes from the system.
  EXPECT_THAT(c.error().Message(),
              StartsWith("comm.NewConnection failed: dial tcp " + address + ": connect: "));
  EXPECT_THAT(log.Text(), HasSubstr("dialing to " + address + " with timelimit 5s\n"));
  EXPECT_THAT(log.Text(), HasSubstr(": " + c.error().Message() + "\n"));
}

TEST(DialFailures, MalformedAddresses) {
  struct Case {
    std::string address;
    std::string error;
  };
  // In order: no port at all, an IPv6 address without brackets whose port cannot be told apart,
  // and a port that is no number.
  for (const Case& c : {Case{"127.0.0.1",
                             "comm.NewConnection failed: dial tcp 127.0.0.1: address 127.0.0.1: "
                             "missing port in address"},
                        Case{"::1:80",
                             "comm.NewConnection failed: dial tcp ::1:80: address ::1:80: "
                             "too many colons in address"},
                        Case{"127.0.0.1:http0",
                             "comm.NewConnection failed: dial tcp 127.0.0.1:http0: "
                             "address 127.0.0.1:http0: invalid port"}}) {
    auto r = runtime::BlockOn(NewConnection(c.address, 1s));
    ASSERT_FALSE(r.has_value()) << c.address;
    EXPECT_EQ(r.error().Message(), c.error);
  }
}

TEST(DialFailures, TimeLimitEndsAHangingDial) {
  LogCapture log;
  // A listener whose accept queue is full drops new handshakes, so a
  // connection attempt hangs.
  auto acceptor = testing::PlainAcceptor({asio::ip::address_v4::loopback(), 0}, 0);
  std::string address = "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
  std::vector<std::shared_ptr<Comm>> fillers;
  Result<std::shared_ptr<Comm>> last;
  // Even with a backlog of 0 the first dials may succeed. The loop stops at the first failure, so
  // only that dial should use up its 200ms.
  for (int i = 0; i < 8; ++i) {
    last = runtime::BlockOn(NewConnection(address, 200ms));
    if (!last) break;
    fillers.push_back(*last);
  }
  // Without a failed dial there would be no error to examine below.
  ASSERT_FALSE(last.has_value()) << "the accept queue never filled";
  EXPECT_EQ(last.error().Message(), "comm.NewConnection failed: dial tcp " + address + ": i/o timeout");
  EXPECT_TRUE(last.error().Is(ErrorKind::timeout));
  EXPECT_THAT(log.Text(), HasSubstr("dialing to " + address + " with timelimit 200ms\n"));
}

}  // namespace
}  // namespace nubix::comm
