/*
 * Runs handshake over real loopback TCP connections and checks the key or the error each side ends
 * with. connect supplies a joined pair of ends, and runBoth drives both sides at once with
 * opposite roles. Tests of refusals call handshake directly, so that they can send a bad first
 * message, give both ends the same role or close one end beforehand.
 */
#include "swarm/handshake.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <memory>
#include <string>
#include <utility>

#include "comm/comm.h"
#include "runtime/pool.h"
#include "runtime/spawn.h"

namespace nubix::swarm {
namespace {

using asio::ip::tcp;

using CommPtr = std::shared_ptr<comm::Comm>;

// A fresh loopback connection: the dialed end and the accepted end.
struct link {
  CommPtr dialed, accepted;
};

link connect() {
  return runtime::BlockOn([]() -> asio::awaitable<link> {
    // Port 0 lets the system pick a free port, which is read back for the address. The acceptor
    // listens as soon as it is built, so the dial below can finish before async_accept is called.
    tcp::acceptor acceptor(runtime::Context(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    auto address = "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
    auto dialed = co_await comm::NewConnection(address);
    EXPECT_TRUE(dialed) << dialed.error().Message();
    auto [ec, socket] = co_await acceptor.async_accept(asio::experimental::as_tuple(asio::use_awaitable));
    EXPECT_FALSE(ec) << ec.message();
    co_return link{dialed ? *dialed : nullptr, comm::Comm::New(std::move(socket))};
  });
}

struct outcome {
  Result<std::string> initiator, responder;
};

// Both sides at once, as two peers run them: the dialing side initiates.
outcome runBoth(const link& l, std::string initiatorPhrase, std::string responderPhrase) {
  // The responder runs on its own strand while BlockOn holds the test's thread; run one after the
  // other, the first side would wait for a message the second had not sent. get() then waits for
  // the responder, so neither side is still using l's connections on return.
  auto responder = asio::co_spawn(
      runtime::NewStrand(), handshake(*l.accepted, std::move(responderPhrase), false), asio::use_future);
  auto initiator = runtime::BlockOn(handshake(*l.dialed, std::move(initiatorPhrase), true));
  return {std::move(initiator), responder.get()};
}

TEST(Handshake, SamePhraseGivesBothSidesOneKeyPerConnection) {
  // The phrase is the same in both rounds, so the final inequality shows that the key does not
  // depend on the phrase alone.
  std::string keys[2];
  for (std::string& key : keys) {
    link l = connect();
    ASSERT_TRUE(l.dialed && l.accepted);
    auto [initiator, responder] = runBoth(l, "3141-harbor-silver-comet", "3141-harbor-silver-comet");
    ASSERT_TRUE(initiator) << initiator.error().Message();
    ASSERT_TRUE(responder) << responder.error().Message();
    EXPECT_EQ(initiator->size(), 32u);
    EXPECT_EQ(*initiator, *responder);
    key = *initiator;
    l.dialed->Close();
    l.accepted->Close();
  }
  EXPECT_NE(keys[0], keys[1]);
}

// A wrong phrase is not an error here: with one letter changed, both sides still succeed and just
// hold different keys. A caller can't take success as a sign that the phrases matched.
TEST(Handshake, DifferentPhrasesSucceedWithDifferentKeys) {
  link l = connect();
  ASSERT_TRUE(l.dialed && l.accepted);
  auto [initiator, responder] = runBoth(l, "3141-harbor-silver-comet", "3141-harbor-silver-comit");
  ASSERT_TRUE(initiator) << initiator.error().Message();
  ASSERT_TRUE(responder) << responder.error().Message();
  EXPECT_NE(*initiator, *responder);
  l.dialed->Close();
  l.accepted->Close();
}

TEST(Handshake, ResponderRefusingXWritesNoReply) {
  link l = connect();
  ASSERT_TRUE(l.dialed && l.accepted);
  // The message is written by hand and sent before the responder starts; it waits in the
  // connection until handshake reads it.
  auto sent = runtime::BlockOn(l.dialed->Send(R"({"Role":0,"Xᵤ":0,"Xᵥ":0})"));
  ASSERT_TRUE(sent) << sent.error().Message();
  auto responder = runtime::BlockOn(handshake(*l.accepted, "phrase", false));
  ASSERT_FALSE(responder);
  EXPECT_EQ(responder.error().Message(), "X values not on curve");
  // The caller closes a failed link; the peer then sees the end of the
  // stream and no frame before it.
  l.accepted->Close();
  // TCP delivers what was written before the close ahead of the end of the stream, so a reply
  // would show up here first.
  auto reply = runtime::BlockOn(l.dialed->Receive());
  ASSERT_FALSE(reply) << "the responder answered: " << *reply;
  EXPECT_TRUE(reply.error().Is(ErrorKind::eof)) << reply.error().Message();
  l.dialed->Close();
}

TEST(Handshake, TwoInitiatorsRefuseEachOther) {
  link l = connect();
  ASSERT_TRUE(l.dialed && l.accepted);
  // runBoth gives the two ends opposite roles, so this pair is started by hand with true on both.
  auto other = asio::co_spawn(runtime::NewStrand(), handshake(*l.accepted, "phrase", true), asio::use_future);
  auto first = runtime::BlockOn(handshake(*l.dialed, "phrase", true));
  auto second = other.get();
  ASSERT_FALSE(first);
  ASSERT_FALSE(second);
  EXPECT_EQ(first.error().Message(), "can't have its own role");
  EXPECT_EQ(second.error().Message(), "can't have its own role");
  l.dialed->Close();
  l.accepted->Close();
}

TEST(Handshake, ConnectionErrorsComeBackUnchanged) {
  link l = connect();
  ASSERT_TRUE(l.dialed && l.accepted);
  l.dialed->Close();
  auto responder = runtime::BlockOn(handshake(*l.accepted, "phrase", false));
  ASSERT_FALSE(responder);
  EXPECT_TRUE(responder.error().Is(ErrorKind::eof)) << responder.error().Message();
  EXPECT_EQ(responder.error().Message(), "EOF");
  l.accepted->Close();
}

}  // namespace
}  // namespace nubix::swarm
