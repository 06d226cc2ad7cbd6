/*
 * Runs the handshake over real loopback connections and checks the codec of its JSON messages.
 * connect() gives both ends of one connection; the tests either run a side on each end at once or
 * play one side by hand with Send and Receive. The initiator speaks first, the responder answers,
 * and each side ends with a Session holding key and transcript, or with an error. Closing the link
 * is left to the caller, also after a failure. The message tests need no connection: decoded()
 * turns a message or its error into one line of text to compare.
 */
#include "wire/handshake.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "comm/comm.h"
#include "runtime/pool.h"
#include "runtime/spawn.h"
#include "wire/handshake_message.h"
#include "wire/limits.h"

namespace nubix::wire {
namespace {

using asio::ip::tcp;

using CommPtr = std::shared_ptr<comm::Comm>;

// A fresh loopback connection: the dialed end and the accepted end.
struct link {
  CommPtr dialed, accepted;
};

// Port 0 lets the system pick a free port, which is then read back for the address to dial.
// Dialing before async_accept works because the acceptor is already listening and the system
// completes the connection on its behalf.
link connect() {
  return runtime::BlockOn([]() -> asio::awaitable<link> {
    tcp::acceptor acceptor(runtime::Context(), tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    auto address = "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
    auto dialed = co_await comm::NewConnection(address);
    EXPECT_TRUE(dialed) << dialed.error().Message();
    auto [ec, socket] = co_await acceptor.async_accept(asio::experimental::as_tuple(asio::use_awaitable));
    EXPECT_FALSE(ec) << ec.message();
    // A failed dial leaves dialed null, which is why the tests assert both ends before using them.
    co_return link{dialed ? *dialed : nullptr, comm::Comm::New(std::move(socket))};
  });
}

struct outcome {
  Result<Session> initiator, responder;
};

// Both sides at once, as two peers run them: the dialing side initiates.
outcome runBoth(const link& l, std::string initiatorPhrase, std::string responderPhrase) {
  auto responder = asio::co_spawn(
      runtime::NewStrand(), handshake(*l.accepted, std::move(responderPhrase), false), asio::use_future);
  auto initiator = runtime::BlockOn(handshake(*l.dialed, std::move(initiatorPhrase), true));
  return {std::move(initiator), responder.get()};
}

TEST(Handshake, SamePhraseGivesBothSidesOneKeyPerConnection) {
  // One phrase, two runs: within a run the keys agree, across runs they must differ, because each
  // run draws new secrets.
  std::string keys[2];
  for (std::string& key : keys) {
    link l = connect();
    ASSERT_TRUE(l.dialed && l.accepted);
    auto [initiator, responder] = runBoth(l, "3141-harbor-silver-comet", "3141-harbor-silver-comet");
    ASSERT_TRUE(initiator) << initiator.error().Message();
    ASSERT_TRUE(responder) << responder.error().Message();
    EXPECT_EQ(initiator->Key.size(), 32u);
    EXPECT_EQ(initiator->Key, responder->Key);
    EXPECT_EQ(initiator->Transcript, responder->Transcript) << "both sides saw the same two messages";
    EXPECT_EQ(initiator->Transcript.size(), 32u);
    key = initiator->Key;
    l.dialed->Close();
    l.accepted->Close();
  }
  EXPECT_NE(keys[0], keys[1]);
}

TEST(Handshake, DifferentPhrasesSucceedWithDifferentKeys) {
  link l = connect();
  ASSERT_TRUE(l.dialed && l.accepted);
  // The phrases differ in one letter, comet against comit. The handshake does not notice: both
  // sides report success, so success is no proof that the phrases match. Only the keys tell.
  auto [initiator, responder] = runBoth(l, "3141-harbor-silver-comet", "3141-harbor-silver-comit");
  ASSERT_TRUE(initiator) << initiator.error().Message();
  ASSERT_TRUE(responder) << responder.error().Message();
  EXPECT_NE(initiator->Key, responder->Key);
  l.dialed->Close();
  l.accepted->Close();
}

TEST(Handshake, ResponderRefusingXWritesNoReply) {
  link l = connect();
  ASSERT_TRUE(l.dialed && l.accepted);
  // Sent by hand in place of an initiator: the role is right, but (0, 0) is not a point of the
  // curve, so the responder has to stop before it answers.
  auto sent = runtime::BlockOn(l.dialed->Send(R"({"Role":0,"Xᵤ":0,"Xᵥ":0})"));
  ASSERT_TRUE(sent) << sent.error().Message();
  auto responder = runtime::BlockOn(handshake(*l.accepted, "phrase", false));
  ASSERT_FALSE(responder);
  EXPECT_EQ(responder.error().Message(), "X values not on curve");
  // The caller closes a failed link; the peer then sees the end of the
  // stream and no frame before it.
  l.accepted->Close();
  auto reply = runtime::BlockOn(l.dialed->Receive());
  ASSERT_FALSE(reply) << "the responder answered: " << *reply;
  EXPECT_TRUE(reply.error().Is(ErrorKind::eof)) << reply.error().Message();
  l.dialed->Close();
}

TEST(Handshake, TwoInitiatorsRefuseEachOther) {
  link l = connect();
  ASSERT_TRUE(l.dialed && l.accepted);
  // Both ends send a message with role 0 and then read the other's, so each finds its own role
  // there. They have to run at once, as each waits for the other's message.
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
  // The link is closed before the responder reads anything. It must pass the end of the stream on
  // with kind and text as they are, without the prefix that decoding errors get.
  l.dialed->Close();
  auto responder = runtime::BlockOn(handshake(*l.accepted, "phrase", false));
  ASSERT_FALSE(responder);
  EXPECT_TRUE(responder.error().Is(ErrorKind::eof)) << responder.error().Message();
  EXPECT_EQ(responder.error().Message(), "EOF");
  l.accepted->Close();
}

// A handshake frame is read up to MAX_HANDSHAKE_FRAME bytes; one byte more is
// refused at its header, though its body is sent whole.
TEST(Handshake, FramesOverTheHandshakeLimitAreRefusedAtTheHeader) {
  struct row {
    std::uint32_t size;
    std::string error;
  };
  const row rows[] = {
      {MAX_HANDSHAKE_FRAME, "X values not on curve"},  // read whole: blanks, then an object without X
      {MAX_HANDSHAKE_FRAME + 1,
       fmt::format("message too large: {} > {}", MAX_HANDSHAKE_FRAME + 1, MAX_HANDSHAKE_FRAME)},
  };
  for (const row& r : rows) {
    link l = connect();
    ASSERT_TRUE(l.dialed && l.accepted);
    // The object has 10 characters, so the blanks bring the payload to exactly r.size bytes. JSON
    // allows blanks before a value, so at the limit the message decodes and fails only for its
    // missing X.
    std::string payload = std::string(r.size - 10, ' ') + R"({"Role":0})";
    auto sent = runtime::BlockOn(l.dialed->Send(payload));
    ASSERT_TRUE(sent) << sent.error().Message();
    auto responder = runtime::BlockOn(handshake(*l.accepted, "phrase", false));
    ASSERT_FALSE(responder);
    EXPECT_EQ(responder.error().Message(), r.error) << r.size;
    l.dialed->Close();
    l.accepted->Close();
  }
}

// What decoding takes from a message: the role and the four used coordinates
// ("-" for unset), or the error text.
std::string decoded(std::string_view text) {
  auto m = decodeHandshakeMessage(text);
  // Errors come back as text just as results do, so one table can hold rows of both kinds.
  if (!m) return m.error().Message();
  auto show = [](const std::optional<std::string>& v) { return v ? *v : std::string("-"); };
  return fmt::format("role {} X {},{} Y {},{}", m->role, show(m->xu), show(m->xv), show(m->yu), show(m->yv));
}

TEST(HandshakeMessage, MatchesNamesWithoutRegardToCaseAndTakesTheLastOfEach) {
  // A name that is not matched is skipped without an error, so the error about K proves that the
  // Kelvin sign was matched; it is reported under the usual spelling. A later null clears an
  // earlier value: 5, then null, ends as unset.
  struct row {
    const char* text;
    const char* want;
  } rows[] = {
      {R"({"ROLE":1,"xᵤ":5,"Xᵥ":12})", "role 1 X 5,12 Y -,-"},
      // Greek capital alpha for alpha, the Kelvin sign for K: letter case only.
      {"{\"A\xce\x91\":\"c2VjcmV0\",\"\xe2\x84\xaa\":null,\"Yᵤ\":3}", "role 0 X -,- Y 3,-"},
      {"{\"\xe2\x84\xaa\":1}", R"(invalid handshake message: "K" must be null or a base64 string)"},
      // Latin A for Greek alpha and u for the subscript are other names; an
      // escaped subscript is the same name.
      {R"({"AA":1,"Xu":2,"X\u1d64":3})", "role 0 X 3,- Y -,-"},
      {R"({"Xᵤ":5,"xᵤ":7})", "role 0 X 7,- Y -,-"},
      {R"({"xᵤ":7,"Xᵤ":5})", "role 0 X 5,- Y -,-"},
      {R"({"Xᵤ":5,"Xᵤ":null})", "role 0 X -,- Y -,-"},
      {R"({"Role":1,"role":0})", "role 0 X -,- Y -,-"},
      {R"({"Role":1,"Role":"1"})", R"(invalid handshake message: "Role" must be an integer, not "1")"},
  };
  for (const row& r : rows) EXPECT_EQ(decoded(r.text), r.want) << r.text;
}

TEST(HandshakeMessage, NamesWhatIsWrong) {
  // Numbers are judged by how they are written, not by their value: 1.0 and 05 are refused
  // although they equal 1 and 5.
  struct row {
    const char* text;
    const char* want;
  } rows[] = {
      {"null", "invalid handshake message: not a JSON object"},
      {R"({"Role":1} {})", "invalid handshake message: content after the object"},
      {R"({"Role":99999999999999999999})", R"(invalid handshake message: "Role" is out of range)"},
      {R"({"Role":1.0})", R"(invalid handshake message: "Role" must be an integer, not 1.0)"},
      {R"({"Uᵥ":05})", R"(invalid handshake message: "Uᵥ" must be null or an integer, not 05)"},
      {R"({"Yᵥ":nul})", R"(invalid handshake message: bad literal nul in "Yᵥ")"},
      {R"({"Pw":"QQ=A"})", R"(invalid handshake message: "Pw" must be null or a base64 string)"},
      // Unknown members are skipped without a look at what they hold.
      {R"({"other":tru,"Role":1})", "role 1 X -,- Y -,-"},
  };
  for (const row& r : rows) EXPECT_EQ(decoded(r.text), r.want) << r.text;
  // The limit lies at 1024 digits: one more is refused, and 1024 come back unchanged, as the
  // decoder keeps coordinates as text instead of converting them.
  std::string longX = "{\"Xᵤ\":" + std::string(1025, '7') + "}";
  EXPECT_EQ(decoded(longX), R"(invalid handshake message: "Xᵤ" is too long)");
  EXPECT_EQ(decoded("{\"Xᵤ\":" + std::string(1024, '7') + "}"),
            "role 0 X " + std::string(1024, '7') + ",- Y -,-");
}

TEST(HandshakeMessage, WritesAllMembersInTheirOrder) {
  // The strings go out as bare numbers just as they stand, minus sign included, and the unset yu
  // becomes null. U and V are written as constants, and the members the exchange makes no use of
  // are null.
  handshakeMessage m{.role = 1, .xu = "5", .xv = "-12", .yu = std::nullopt, .yv = "0"};
  EXPECT_EQ(encodeHandshakeMessage(m),
            "{\"Role\":1,\"Uᵤ\":793136080485469241208656611513609866400481671853,"
            "\"Uᵥ\":18458907634222644275952014841865282643645472623913459400556233196838128612339,"
            "\"Vᵤ\":1086685267857089638167386722555472967068468061489,"
            "\"Vᵥ\":19593504966619549205903364028255899745298716108914514072669075231742699650911,"
            "\"Xᵤ\":5,\"Xᵥ\":-12,\"Yᵤ\":null,\"Yᵥ\":0,\"P\":null,\"Pw\":null,\"Vpwᵤ\":null,\"Vpwᵥ\":null,"
            "\"Upwᵤ\":null,\"Upwᵥ\":null,\"Aα\":null,\"Aαᵤ\":null,\"Aαᵥ\":null,\"Zᵤ\":null,\"Zᵥ\":null,"
            "\"K\":null}");
}

}  // namespace
}  // namespace nubix::wire
