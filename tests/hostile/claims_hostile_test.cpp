// Two claims of one file that each verify: a member offers the id of an
// honest member's file (same name and size) with content of its own that is
// self-consistent (its own digest and the root of a tree over it), before
// the honest member reaches the receiver. Nothing tells which is right, so
// the receiver keeps both: the first at the name, the other beside it under
// an alternative name, and says so. A liar whose chunks fail its own root
// three times in a row moves the fetch to the honest claim instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "hostile/hostile_room.h"
#include "hostile/offered_tree.h"
#include "support/wait_until.h"
#include "wire/leaf_messages.h"

namespace nubix::testing {
namespace {

using wire::Message;

// When the honest member links, and what the liar's chunks are.
enum class When { whileJunkIsFetched, afterJunkVerified, afterChunksFailTheirLeaves };

struct ClaimsCase {
  std::string name;
  When when;
};

void PrintTo(const ClaimsCase& c, std::ostream* os) { *os << c.name; }

class TwoClaims : public HostileRoom, public ::testing::WithParamInterface<ClaimsCase> {
 protected:
  // Serves a file's leaves and chunks (chunks of 'X' when `spoil`), once
  // `go` is set; sets `asked` at the first request for a chunk.
  static Link::Options serving(const OfferedFile& f, const digests::chunkTree& tree,
                               const std::atomic<bool>& go, bool spoil, std::atomic<bool>& asked) {
    Link::Options o;
    o.respond = [&f, &tree, &go, spoil, &asked](Link& l, const Message& m) {
      if (m.Type == wire::TypeLeafRequest && m.FileID == f.entry.ID)
        (void)l.SendPlaintext(wire::EncodeLeafMessage(allLeaves(tree, m.FileID)));
      if (m.Type == "request" && m.FileID == f.entry.ID) {
        asked = true;
        WaitUntil([&go] { return go.load(); }, 60s);
        std::string data = ChunkOf(f, m.Offset);
        if (spoil) data.assign(data.size(), 'X');
        (void)l.Send(Chunk(m.FileID, m.Offset, std::move(data)));
      }
    };
    return o;
  }

  std::unique_ptr<Link> offer(const wire::FileManifestEntry& e, Link::Options o) {
    auto l = OpenLink(receiverAddr_, std::move(o));
    EXPECT_TRUE(l->Announce());
    EXPECT_TRUE(l->Send(Manifest({e})));
    return l;
  }

  bool logged(const std::string& text) { return receiver_->Stderr().find(text) != std::string::npos; }
};

TEST_P(TwoClaims, TheHonestCopyEndsOnDiskAndTheUserIsTold) {
  const When when = GetParam().when;
  const OfferedFile honest = Offer("claimed.bin", 3 * MiB + 5, 700);
  const OfferedFile junk = Offer("claimed.bin", 3 * MiB + 5, 701);  // same id, its own digest
  ASSERT_EQ(junk.entry.ID, honest.entry.ID);
  ASSERT_NE(junk.entry.Hash, honest.entry.Hash);
  const auto honestTree = treeOf(honest), junkTree = treeOf(junk);
  ASSERT_NO_FATAL_FAILURE(StartRoom(Plan{}));
  std::atomic<bool> liarGoes{when == When::afterJunkVerified}, honestServes{true}, junkAsked{false},
      honestAsked{false};
  const bool spoil = when == When::afterChunksFailTheirLeaves;
  auto patience = WithRoom(std::chrono::seconds(60));

  std::vector<std::unique_ptr<Link>> liars;
  liars.push_back(offer(withRoot(junk, *junkTree), serving(junk, *junkTree, liarGoes, spoil, junkAsked)));
  ASSERT_TRUE(patience.Until([&] { return junkAsked.load(); })) << "the junk was never asked for";
  if (when == When::afterJunkVerified) {
    ASSERT_TRUE(patience.Until([&] { return logged("claimed.bin complete and verified"); }))
        << receiver_->Stderr();
  }
  auto seed =
      offer(withRoot(honest, *honestTree), serving(honest, *honestTree, honestServes, false, honestAsked));
  // Each liar's link ends at its first chunk that fails its leaf: three
  // links make three failures in a row.
  for (int i = 1; spoil && i < 3; ++i)
    liars.push_back(offer(withRoot(junk, *junkTree), serving(junk, *junkTree, liarGoes, spoil, junkAsked)));
  ASSERT_TRUE(seed->WaitFor([](const auto& seen) { return hostile::FirstManifest(seen).has_value(); }));
  liarGoes = true;

  auto honestOnDisk = [&] {
    for (const auto& name : ReceivedNames())
      if (Content(ReceiverOut() / name) == honest.content) return true;
    return false;
  };
  EXPECT_TRUE(patience.Until(honestOnDisk)) << receiver_->Stderr();
  if (spoil) {
    EXPECT_TRUE(logged("withdrew claimed.bin")) << receiver_->Stderr();
    EXPECT_EQ(Content(ReceiverOut() / "claimed.bin"), honest.content);
  } else {
    EXPECT_TRUE(logged("claimed.bin: another member offers other content under this name; kept as "))
        << receiver_->Stderr();
    EXPECT_EQ(Content(ReceiverOut() / "claimed.bin"), junk.content) << "the first copy stays at the name";
    EXPECT_EQ(Content(ReceiverOut() / "claimed (1).bin"), honest.content);
  }
  for (auto& l : liars) extraLinks_.push_back(std::move(l));
  extraLinks_.push_back(std::move(seed));
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, TwoClaims,
    ::testing::Values(ClaimsCase{"HonestLinksWhileJunkIsFetched", When::whileJunkIsFetched},
                      ClaimsCase{"HonestLinksAfterJunkVerified", When::afterJunkVerified},
                      ClaimsCase{"LiarsChunksFailItsOwnRoot", When::afterChunksFailTheirLeaves}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace nubix::testing
