// A connection dialled from a listener's own port (DialOptions::fromPort):
// the far side sees that port, and the listener still takes connections.
#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <string>

#include "comm/dial.h"
#include "comm/dial_first.h"
#include "comm/listen.h"
#include "runtime/spawn.h"
#include "support/loopback.h"

namespace nubix::comm {
namespace {

using namespace std::chrono_literals;

// Dials, and the local port the connection came from (it closes again; the
// far side still accepts it).
asio::awaitable<Result<std::uint16_t>> dialedFrom(std::string address, DialOptions options) {
  auto socket = co_await Dial(address, 2s, options);
  if (!socket) co_return Fail(socket.error());
  co_return socket->local_endpoint().port();
}

asio::awaitable<Result<std::string>> firstOf(std::vector<std::string> addresses) {
  auto first = co_await DialFirst(std::move(addresses), 2s);
  if (!first) co_return Fail(first.error());
  co_return first->address;
}

TEST(SharedPort, DialFromTheListeningPortShowsItAndTheListenerStillAccepts) {
  for (const char* host : {"127.0.0.1", "[::1]"}) {
    SCOPED_TRACE(host);
    auto listener = Listen(runtime::Executor(), "tcp", ":0", true);
    ASSERT_TRUE(listener.has_value()) << listener.error().Message();
    const auto port = (*listener)->local_endpoint().port();
    auto far =
        testing::PlainAcceptor({asio::ip::make_address(std::string(host) == "[::1]" ? "::1" : host), 0});
    const std::string address = std::string(host) + ":" + std::to_string(far.local_endpoint().port());
    auto dialed = runtime::BlockOn(dialedFrom(address, DialOptions{.fromPort = port, .keepAlive = true}));
    ASSERT_TRUE(dialed.has_value()) << dialed.error().Message();
    EXPECT_EQ(*dialed, port);
    auto accepted = far.accept();
    EXPECT_EQ(accepted.remote_endpoint().port(), port);
    // The listener is not taken over by the connection that shares its port.
    auto toListener = runtime::BlockOn(dialedFrom(std::string(host) + ":" + std::to_string(port), {}));
    ASSERT_TRUE(toListener.has_value()) << toListener.error().Message();
    auto in = (*listener)->accept();
    EXPECT_EQ(in.remote_endpoint().port(), *toListener);
  }
}

TEST(SharedPort, DialFirstTakesTheAddressThatConnects) {
  auto far = testing::PlainAcceptor({asio::ip::make_address("127.0.0.1"), 0});
  const std::string good = "127.0.0.1:" + std::to_string(far.local_endpoint().port());
  auto free = testing::PlainAcceptor({asio::ip::make_address("127.0.0.1"), 0});
  const std::string refused = "127.0.0.1:" + std::to_string(free.local_endpoint().port());
  free.close();
  auto first = runtime::BlockOn(firstOf({refused, "no port", good}));
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  EXPECT_EQ(*first, good);
  auto none = runtime::BlockOn(firstOf({refused, "no port"}));
  ASSERT_FALSE(none.has_value());
  EXPECT_NE(none.error().Message().find("; "), std::string::npos) << none.error().Message();
}

}  // namespace
}  // namespace nubix::comm
