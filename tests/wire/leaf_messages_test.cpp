/*
 * Sends a leaf request and its answer through encoding and decoding, then feeds the decoder texts
 * it has to refuse. Both kinds share one struct, told apart by its first member. The general
 * message decoder must accept both too, without taking either for a manifest or a chunk.
 */
#include "wire/leaf_messages.h"

#include <gtest/gtest.h>

#include "wire/message.h"

namespace nubix::wire {
namespace {

Result<leafMessage> decode(const std::string& text) {
  // The padded copy is a temporary, gone once this returns, so nothing the decoded message keeps
  // may point into it.
  return DecodeLeafMessage(simdjson::padded_string(text));
}

TEST(LeafMessage, RequestAndAnswerTravelAndComeBack) {
  leafMessage request{false, "f1", 65536, 65536, {}, {}};
  EXPECT_EQ(EncodeLeafMessage(request),
            R"({"type":"nubixLeafRequest","fileId":"f1","nubixFirst":65536,"nubixCount":65536})");
  leafMessage answer{true, "f1", 2, 2, {digests::Digest{}, digests::Digest{}}, {digests::Digest{}}};
  // Makes the two leaves differ, so a decoder that swapped them or repeated the first would fail
  // the comparison.
  answer.leaves[1].fill(0xff);
  for (const auto& m : {request, answer}) {
    auto text = EncodeLeafMessage(m);
    auto back = decode(text);
    ASSERT_TRUE(back) << text << ": " << back.error().Message();
    EXPECT_EQ(*back, m) << text;
    // A plain decoder takes either as a message of an unknown type.
    auto plain = DecodeMessageCopy(text);
    ASSERT_TRUE(plain) << text;
    EXPECT_FALSE(plain->Type == TypeManifest || plain->Type == TypeChunk);
  }
  // A request's leaves and proof are not read.
  auto withLeaves =
      decode(R"({"type":"nubixLeafRequest","fileId":"f1","nubixFirst":65536,"nubixCount":65536,)"
             R"("nubixLeaves":"AAAA","nubixProof":"AAAA"})");
  // "AAAA" is three bytes, not a whole digest, and the next test refuses it as an answer's leaves;
  // success here shows a request ignores it unchecked.
  ASSERT_TRUE(withLeaves) << withLeaves.error().Message();
  EXPECT_EQ(*withLeaves, request);
}

TEST(LeafMessage, RefusesWhatBreaksTheLayout) {
  const std::string twoLeaves = std::string(86, 'A') + "==";  // 64 zero bytes
  const std::vector<std::string> cases = {
      R"({"type":"nubixLeafRequest","fileId":"f","nubixFirst":0,"nubixCount":0})",
      R"({"type":"nubixLeafRequest","fileId":"f","nubixFirst":0,"nubixCount":65537})",
      R"({"type":"nubixLeafRequest","fileId":"f","nubixFirst":-1,"nubixCount":1})",
      R"({"type":"nubixLeafRequest","fileId":"f","nubixFirst":0,"nubixCount":"1"})",
      R"({"type":"manifest","fileId":"f","nubixFirst":0,"nubixCount":1})",
      // leaves that are not whole digests, more leaves than the count
      R"({"type":"nubixLeaves","fileId":"f","nubixFirst":0,"nubixCount":1,"nubixLeaves":"AAAA"})",
      R"({"type":"nubixLeaves","fileId":"f","nubixFirst":0,"nubixCount":1,"nubixLeaves":")" + twoLeaves +
          R"("})",
      R"({"type":"nubixLeaves","fileId":"f","nubixFirst":0,"nubixCount":1,"nubixProof":"!!!!"})",
  };
  // Only the failure is checked, not its reason, so a new case should break a single rule to prove
  // anything about it.
  for (const auto& bad : cases) EXPECT_FALSE(decode(bad)) << bad;
  // Two leaves fit a count of two.
  EXPECT_TRUE(decode(R"({"type":"nubixLeaves","fileId":"f","nubixFirst":0,"nubixCount":2,"nubixLeaves":")" +
                     twoLeaves + R"("})"));
}

}  // namespace
}  // namespace nubix::wire
