// A member of the "digests" feature announces, early, files whose trees
// each take all of the leaf memory (MAX_LEAF_BYTES) that the honest files'
// trees leave the receiver, answers every range of their leaves and never
// serves a chunk. The receiver's
// output folder is a file system large enough for their blocks to be
// reserved (roomy_disk.h). An honest member then offers a file: it is
// fetched with its leaves (the receiver offers its root once it verified,
// which it does only for a copy checked against a tree it holds), and the
// receiver's peak memory grows by less than 64 MiB over the attack.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "chunks/chunk_geometry.h"
#include "digests/chunk_tree.h"
#include "hostile/hostile_room.h"
#include "hostile/offered_tree.h"
#include "hostile/roomy_disk.h"
#include "swarm/limits.h"
#include "utils/sha256.h"
#include "wire/leaf_messages.h"

namespace nubix::testing {
namespace {

using wire::Message;

constexpr int kVastFiles = 4;
constexpr std::int64_t kDiskSize = std::int64_t{4} << 40;  // 3 TiB of reserved blocks fit

class LeafTurns : public HostileRoom {
 protected:
  void TearDown() override {
    receiver_.reset();  // before its folder goes
    disk_.reset();
    HostileRoom::TearDown();
  }
  std::unique_ptr<roomyDisk> disk_;
};

// The liar's answers: every range of a tree over one leaf repeated, asked
// one range after another from the first, as the receiver asks them.
class vastAnswers {
 public:
  explicit vastAnswers(std::int64_t chunks)
      : tree_(std::vector<digests::Digest>(static_cast<std::size_t>(chunks), digests::ChunkLeaf("vast"))) {}
  const digests::chunkTree& Tree() const { return tree_; }
  // The answer to the file's next request.
  std::string Next(const std::string& fileId) {
    std::int64_t first = 0;
    {
      std::lock_guard lock(mu_);
      first = asked_[fileId]++ * wire::MAX_LEAF_RANGE;
    }
    wire::leafMessage answer{
        true, fileId, first, wire::MAX_LEAF_RANGE, {}, *tree_.Proof(first, wire::MAX_LEAF_RANGE)};
    auto leaves = tree_.LeafLayer().subspan(
        static_cast<std::size_t>(first),
        static_cast<std::size_t>(digests::LeavesInRange(tree_.Leaves(), first, wire::MAX_LEAF_RANGE)));
    answer.leaves.assign(leaves.begin(), leaves.end());
    return wire::EncodeLeafMessage(answer);
  }

 private:
  digests::chunkTree tree_;
  std::mutex mu_;
  std::map<std::string, std::int64_t> asked_;
};

TEST_F(LeafTurns, AnEarlyAnnouncementOfFilesNeverServedLeavesRoomForTheFilesReceived) {
  disk_ = std::make_unique<roomyDisk>(root() / "disk.img", ReceiverOut(), kDiskSize);
  if (!disk_->Error().empty()) GTEST_SKIP() << disk_->Error();
  memberEnv_ = {"LOGGER=debug"};  // a failure shows what became of each file's leaves
  ASSERT_NO_FATAL_FAILURE(StartRoom(Plan{}));
  auto patience = WithRoom(std::chrono::seconds(60));
  ASSERT_TRUE(patience.Until([&] {
    const std::string log = receiver_->Stderr();
    return log.find("honest.bin complete and verified") != std::string::npos &&
           log.find("small.txt complete and verified") != std::string::npos;
  })) << receiver_->Stderr();
  const std::int64_t before = PeakMemoryKiB(receiver_->Pid());

  // Each vast file's tree (64 bytes a chunk) takes all of the leaf memory
  // that the trees of the honest files leave, but for one chunk's: less
  // than the next honest file's.
  const std::int64_t heldChunks = chunks::ChunkCount(honestBig_.Size) + chunks::ChunkCount(honestSmall_.Size);
  const std::int64_t vastChunks = swarm::MAX_LEAF_BYTES / 64 - heldChunks - 1;
  const std::int64_t vastSize = vastChunks * MiB;
  vastAnswers answers(vastChunks);
  std::vector<wire::FileManifestEntry> vast;
  for (int i = 0; i < kVastFiles; ++i) {
    wire::FileManifestEntry e;
    e.Name = "vast-" + std::to_string(i) + ".bin";
    e.Size = vastSize;
    e.ID = utils::SHA256(e.Name + ":" + std::to_string(e.Size));
    e.Hash = std::string(8, '\x33');
    e.Root.assign(answers.Tree().Root().begin(), answers.Tree().Root().end());
    e.Have = {0};
    vast.push_back(std::move(e));
  }
  Link::Options liarOptions;
  liarOptions.respond = [&answers](Link& l, const Message& m) {
    if (m.Type == wire::TypeLeafRequest) (void)l.SendPlaintext(answers.Next(m.FileID));
  };
  auto liar = OpenLink(receiverAddr_, liarOptions);
  ASSERT_TRUE(liar->Announce());
  ASSERT_TRUE(liar->Send(Manifest(vast)));
  // Every range of a vast file has been asked for: its tree takes the room.
  const std::int64_t ranges = (vastChunks + wire::MAX_LEAF_RANGE - 1) / wire::MAX_LEAF_RANGE;
  ASSERT_TRUE(liar->WaitFor(
      [&](const std::vector<Seen>& seen) {
        std::map<std::string, std::int64_t> leafAsks;
        for (const auto& s : seen)
          if (s.message.Type == wire::TypeLeafRequest && ++leafAsks[s.message.FileID] == ranges) return true;
        return false;
      },
      60s))
      << receiver_->Stderr();

  const OfferedFile wanted = Offer("wanted.bin", 3 * MiB + 5, 600);
  const auto wantedTree = treeOf(wanted);
  Link::Options honest;
  honest.respond = [&](Link& l, const Message& m) {
    if (m.Type == wire::TypeLeafRequest && m.FileID == wanted.entry.ID)
      (void)l.SendPlaintext(wire::EncodeLeafMessage(allLeaves(*wantedTree, m.FileID)));
    if (m.Type == "request" && m.FileID == wanted.entry.ID)
      (void)l.Send(Chunk(m.FileID, m.Offset, ChunkOf(wanted, m.Offset)));
  };
  auto seed = OpenLink(receiverAddr_, honest);
  ASSERT_TRUE(seed->Announce());
  ASSERT_TRUE(seed->Send(Manifest({withRoot(wanted, *wantedTree)})));
  EXPECT_TRUE(patience.Until([&] {
    return receiver_->Stderr().find("wanted.bin complete and verified") != std::string::npos;
  })) << receiver_->Stderr();
  EXPECT_EQ(Content(ReceiverOut() / "wanted.bin"), wanted.content);
  // Fetched against its leaves: its root is offered.
  auto observer = OpenLink(receiverAddr_);
  ASSERT_TRUE(observer->Announce());
  ASSERT_TRUE(observer->WaitFor([](const auto& seen) { return hostile::FirstManifest(seen).has_value(); }));
  const Message offered = *hostile::FirstManifest(observer->Received());
  auto entry = std::find_if(offered.Files.begin(), offered.Files.end(),
                            [&](const wire::FileManifestEntry& e) { return e.ID == wanted.entry.ID; });
  ASSERT_NE(entry, offered.Files.end());
  EXPECT_EQ(entry->Root, withRoot(wanted, *wantedTree).Root) << "wanted.bin was fetched without its leaves";

  const std::int64_t peak = PeakMemoryKiB(receiver_->Pid());
  std::printf("receiver peak memory: %lld KiB before the attack, %lld KiB after\n",
              static_cast<long long>(before), static_cast<long long>(peak));
  RecordProperty("receiver_peak_before_kib", std::to_string(before));
  RecordProperty("receiver_peak_kib", std::to_string(peak));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LT(peak - before, 64 * 1024) << "the leaves took " << peak - before << " KiB";
#endif
}

}  // namespace
}  // namespace nubix::testing
