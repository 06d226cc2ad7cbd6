// Key confirmation and numbered envelopes: the proof holds only for the key,
// the handshake and the role it was made for; a numbered envelope opens only
// with the number and the sender's role it was sealed with.
#include "wire/link_confirm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypt/crypt.h"
#include "wire/link_sequence.h"
#include "wire/peer_messages.h"

namespace nubix::wire {
namespace {

const std::string kKey(32, '\x11');
const std::string kTranscript = HandshakeTranscript(R"({"Role":0})", R"({"Role":1})");

TEST(LinkConfirm, ProofHoldsOnlyForItsKeyHandshakeAndRole) {
  const std::string dialer = ConfirmProof(kKey, kTranscript, true);
  ASSERT_EQ(dialer.size(), 64u);
  struct Case {
    const char* name;
    std::string key, transcript;
    bool dialer;
    std::string proof;
    bool holds;
  } cases[] = {
      {"the right key and role", kKey, kTranscript, true, dialer, true},
      {"the accepter's own", kKey, kTranscript, false, ConfirmProof(kKey, kTranscript, false), true},
      {"another key", std::string(32, '\x12'), kTranscript, true, dialer, false},
      {"the roles swapped (a reflected proof)", kKey, kTranscript, false, dialer, false},
      {"another handshake", kKey, HandshakeTranscript(R"({"Role":0})", R"({"Role":2})"), true, dialer, false},
      {"missing", kKey, kTranscript, true, "", false},
      {"cut short", kKey, kTranscript, true, dialer.substr(0, 63), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProofHolds(c.key, c.transcript, c.dialer, c.proof), c.holds) << c.name;
  }
}

TEST(LinkConfirm, TranscriptKeepsTheMessagesApart) {
  // The same bytes split otherwise between the two messages make another transcript.
  EXPECT_NE(HandshakeTranscript("ab", "c"), HandshakeTranscript("a", "bc"));
  EXPECT_NE(HandshakeTranscript("a", "b"), HandshakeTranscript("b", "a"));
  EXPECT_EQ(HandshakeTranscript("a", "b").size(), 32u);
}

// Envelopes numbered by the dialer, opened in the order given by a reader
// that expects the dialer's numbers from 0: `sent` lists, per envelope read,
// the number it was sealed with and whether the dialer sealed it.
TEST(LinkSequence, EnvelopesOpenOnlyInTheOrderTheyWereNumbered) {
  struct Sent {
    std::uint64_t number;
    bool fromDialer = true;
  };
  struct Case {
    const char* name;
    std::vector<Sent> sent;
    std::size_t opened;  // how many open before the first failure
  } cases[] = {
      {"in order", {{0}, {1}, {2}}, 3},
      {"replayed", {{0}, {0}}, 1},
      {"reordered", {{1}, {0}}, 0},
      {"one skipped", {{0}, {2}}, 1},
      {"reflected (the reader's own role)", {{0}, {1, false}}, 1},
      {"not numbered", {{0}, {~std::uint64_t{0}}}, 1},
  };
  for (const auto& c : cases) {
    std::uint64_t expected = 0;
    std::size_t opened = 0;
    for (const auto& s : c.sent) {
      std::string frame = layOutMessage(Message{.Type = "have", .FileID = "f", .Offset = 0});
      std::string ad = s.number == ~std::uint64_t{0} ? std::string() : SequenceData(s.fromDialer, s.number);
      ASSERT_TRUE(crypt::EncryptInPlace(frame, kKey, ad));
      if (!openPeerFrame(kKey, frame, false, SequenceData(true, expected++))) break;
      ++opened;
    }
    EXPECT_EQ(opened, c.opened) << c.name;
  }
}

TEST(LinkSequence, NumbersAreBigEndianAfterTheRole) {
  EXPECT_EQ(SequenceData(true, 0x0102), std::string("d\0\0\0\0\0\0\x01\x02", 9));
  EXPECT_EQ(SequenceData(false, 0), std::string("a\0\0\0\0\0\0\0\0", 9));
}

}  // namespace
}  // namespace nubix::wire
