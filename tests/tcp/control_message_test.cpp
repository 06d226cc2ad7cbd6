/*
 * Pins the JSON text of control messages from both directions. The two constants hold complete
 * bodies: the encoder has to produce them byte for byte, and the decoder has to turn the same
 * bytes back into equal structs. Encoding is strict about key order and escapes, while decoding
 * tolerates unknown keys, nulls and other letter case, so the two are tested with separate tables.
 */
#include "tcp/control_message.h"

#include <gtest/gtest.h>

#include <string>

namespace nubix::tcp {
namespace {

const PeerInfo kMember{"0123456789abcdef", "10.0.0.1:9009"};
const std::string kJoin =
    R"({"type":"join","room":"r1","peer":{"id":"0123456789abcdef","addr":"10.0.0.1:9009"}})";
const std::string kPeers =
    R"({"type":"peers","peer":{"id":"","addr":""},"peers":[{"id":"0123456789abcdef","addr":"10.0.0.1:9009"}]})";

TEST(ControlMessageEncode, WorkedExamplesByteForByte) {
  std::string join = EncodeControlMessage({"join", "r1", kMember, {}});
  EXPECT_EQ(join, kJoin);
  EXPECT_EQ(join.size(), 83u);
  std::string peers = EncodeControlMessage({"peers", "", {}, {kMember}});
  EXPECT_EQ(peers, kPeers);
  EXPECT_EQ(peers.size(), 102u);
}

TEST(ControlMessageEncode, EmptyFieldsAndEscapes) {
  EXPECT_EQ(EncodeControlMessage({"join", "", {"id", ""}, {}}),
            R"({"type":"join","peer":{"id":"id","addr":""}})");
  EXPECT_EQ(EncodeControlMessage({"join", "a&b", {"<i>", "[::1]:5"}, {}}),
            R"({"type":"join","room":"a\u0026b","peer":{"id":"\u003ci\u003e","addr":"[::1]:5"}})");
  EXPECT_EQ(
      EncodeControlMessage({"peers", "", {}, {{"a", "1"}, {"b", "2"}}}),
      R"({"type":"peers","peer":{"id":"","addr":""},"peers":[{"id":"a","addr":"1"},{"id":"b","addr":"2"}]})");
}

TEST(ControlMessageDecode, WorkedExamplesRoundTrip) {
  auto join = DecodeControlMessage(kJoin);
  ASSERT_TRUE(join) << join.error().Message();
  EXPECT_EQ(*join, (ControlMessage{"join", "r1", kMember, {}}));
  auto peers = DecodeControlMessage(kPeers);
  ASSERT_TRUE(peers) << peers.error().Message();
  EXPECT_EQ(*peers, (ControlMessage{"peers", "", {}, {kMember}}));
}

TEST(ControlMessageDecode, LenientWhereTheProtocolIs) {
  struct Case {
    const char* body;
    ControlMessage want;
  };
  // Keys match in any letter case, but values keep theirs, so "PEERS" stays in capitals. A null
  // peers gives an empty list, whereas a null inside the array still counts as one peer with empty
  // fields.
  const Case cases[] = {
      {"null", {}},
      {R"({"type":"peers"})", {"peers", "", {}, {}}},
      {R"({"TYPE":"PEERS","Peers":[{"ID":"x","Addr":"y"}],"extra":{"a":[1]}})",
       {"PEERS", "", {}, {{"x", "y"}}}},
      {R"({"type":"peers","peers":null,"peer":null})", {"peers", "", {}, {}}},
      {R"({"type":"peers","peers":[null,{"id":"b"}]})", {"peers", "", {}, {{"", ""}, {"b", ""}}}},
      {R"({"Type":"b","type":"a"})", {"a", "", {}, {}}},
      {" {\"room\" : \"r\"}\n", {"", "r", {}, {}}},
  };
  for (const auto& c : cases) {
    auto m = DecodeControlMessage(c.body);
    ASSERT_TRUE(m) << c.body << ": " << m.error().Message();
    EXPECT_EQ(*m, c.want) << c.body;
  }
}

// A known key with a value of the wrong type fails the whole body. So does text after the closing
// brace, although a trailing newline is accepted above.
TEST(ControlMessageDecode, RefusesMalformedBodies) {
  for (const char* body :
       {"", "not json", "[]", R"({"type":1})", R"({"peers":{}})", R"({"peers":["x"]})", R"({"peer":"x"})",
        R"({"peer":{"id":5}})", R"({"type":"join"} trailing)", R"({"type":"join"}{"type":"join"})"}) {
    EXPECT_FALSE(DecodeControlMessage(body)) << body;
  }
}

}  // namespace
}  // namespace nubix::tcp
