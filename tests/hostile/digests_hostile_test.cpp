// Hostile members of the "digests" feature, in the room of the other hostile
// rows (HostileRoom): on its link to the receiver the member announces the
// feature and offers a file with its root, then lies about the file's
// chunks, its leaves or its root, or never sends the leaves. Each must cost
// the liar its link (or the file), and nothing it sent may reach the disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>

#include "chunks/chunk_geometry.h"
#include "digests/chunk_tree.h"
#include "hostile/hostile_room.h"
#include "hostile/offered_tree.h"
#include "support/wait_until.h"
#include "swarm/leaf_layer.h"
#include "utils/sha256.h"
#include "wire/leaf_messages.h"
#include "wire/limits.h"

namespace nubix::testing {
namespace {

using digests::Digest;
using wire::Message;

// What the member lies about.
enum class Lie { chunk, leaf, proof, root, silence };

struct DigestsCase {
  std::string name;
  Lie lie;
};

void PrintTo(const DigestsCase& c, std::ostream* os) { *os << c.name; }

class HostileDigests : public HostileRoom, public ::testing::WithParamInterface<DigestsCase> {
 protected:
  // The file the member offers, its tree, and its entry with the root.
  OfferedFile file_;
  std::unique_ptr<digests::chunkTree> tree_;

  wire::FileManifestEntry offeredEntry() const { return withRoot(file_, *tree_); }

  // Answers the receiver's requests for the offered file's leaves and chunks,
  // lying as the case says.
  void respond(Link& l, const Message& m) {
    const Lie lie = GetParam().lie;
    if (m.Type == wire::TypeLeafRequest && m.FileID == file_.entry.ID && lie != Lie::silence) {
      auto answer = allLeaves(*tree_, m.FileID);
      if (lie == Lie::leaf) answer.leaves[1][5] ^= 1;
      if (lie == Lie::proof) answer.proof.push_back(Digest{});
      (void)l.SendPlaintext(wire::EncodeLeafMessage(answer));
    }
    if (m.Type == "request" && m.FileID == file_.entry.ID) {
      std::string data = ChunkOf(file_, m.Offset);
      if (lie == Lie::chunk) data.assign(data.size(), 'J');
      (void)l.Send(Chunk(m.FileID, m.Offset, std::move(data)));
    }
    if (m.Type == "request" && m.FileID == honestBig_.ID && lie == Lie::root) {
      (void)l.Send(
          Chunk(m.FileID, m.Offset, std::string(chunks::ChunkLength(honestBig_.Size, m.Offset), 'J')));
    }
  }

  // Once the receiver holds some of the honest file (learned from the
  // seeder, with its root), the member offers it under another root.
  void offerAnotherRoot(Link& l) {
    ASSERT_TRUE(l.WaitFor([&](const std::vector<hostile::Seen>& seen) {
      if (auto first = hostile::FirstManifest(seen)) {
        for (const auto& e : first->Files)
          if (e.ID == honestBig_.ID) return true;
      }
      for (const auto& s : seen)
        if (s.message.Type == "have" && s.message.FileID == honestBig_.ID) return true;
      return false;
    })) << "the receiver announced nothing of the honest file";
    auto e = honestBig_;
    e.Root = std::string(digests::DIGEST_SIZE, 'R');
    e.Have.clear();
    for (std::int64_t o = 0; o < e.Size; o += MiB) e.Have.push_back(o);
    ASSERT_TRUE(l.Send(Manifest({e})));
  }

  void attack(Link& l) {
    if (&l != toReceiver_.get()) {
      ASSERT_TRUE(l.Send(Manifest({})));
      return;
    }
    ASSERT_TRUE(l.Announce());  // names "digests"
    if (GetParam().lie == Lie::root) {
      ASSERT_TRUE(l.Send(Manifest({})));
      offerAnotherRoot(l);
    } else {
      ASSERT_TRUE(l.Send(Manifest({offeredEntry()})));
    }
  }

  std::vector<Message> requestsOf(Link& l, const std::string& fileId) {
    std::vector<Message> out;
    for (const auto& s : l.Received())
      if (s.message.Type == "request" && s.message.FileID == fileId) out.push_back(s.message);
    return out;
  }
};

TEST_P(HostileDigests, CostsTheLiarAndKeepsItsDataOut) {
  file_ = Offer("digested.bin", 3 * MiB + 5, 900);
  tree_ = treeOf(file_);
  Plan plan;
  plan.respond = [this](HostileRoom&, Link& l, const Message& m) { respond(l, m); };
  ASSERT_NO_FATAL_FAILURE(StartRoom(plan));
  Attack([this](HostileRoom&, Link& l) { attack(l); });

  const Lie lie = GetParam().lie;
  const std::string expected = lie == Lie::chunk     ? "does not match its digest; ending the link"
                               : lie == Lie::root    ? "honest.bin complete and verified"
                               : lie == Lie::silence ? "sent no leaves in 30s; ending the link"
                                                     : "sent a bad leaf message";
  EXPECT_TRUE(receiver_->WaitFor(expected, Process::Stream::err, 50s)) << receiver_->Stderr();
  if (lie != Lie::root) {
    EXPECT_TRUE(toReceiver_->WaitForEnd()) << "the liar's link goes on";
  }
  if (lie == Lie::leaf || lie == Lie::proof || lie == Lie::silence) {
    EXPECT_TRUE(requestsOf(*toReceiver_, file_.entry.ID).empty()) << "chunks asked before the leaves held";
  }
  if (lie == Lie::root) {
    EXPECT_TRUE(requestsOf(*toReceiver_, honestBig_.ID).empty()) << "asked of a link of another claim";
    EXPECT_EQ(receiver_->Stderr().find("conflicting digests"), std::string::npos);
  }
  ASSERT_NO_FATAL_FAILURE(FinishAndCheck());
  // No chunk of the liar's junk is on disk, in its file or in the honest one.
  for (const auto& [name, size] : {std::pair{std::string("digested.bin"), file_.entry.Size},
                                   std::pair{honestBig_.Name, honestBig_.Size}}) {
    auto content = Content(ReceiverOut() / name);
    if (!content) continue;
    for (std::int64_t o = 0; o < size; o += MiB) {
      auto length = static_cast<size_t>(chunks::ChunkLength(size, o));
      EXPECT_NE(content->substr(static_cast<size_t>(o), length), std::string(length, 'J'))
          << name << " chunk " << chunks::ChunkNumber(o) << " holds what failed its leaf";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Hostile, HostileDigests,
                         ::testing::Values(DigestsCase{"ABadChunk", Lie::chunk},
                                           DigestsCase{"BadLeaves", Lie::leaf},
                                           DigestsCase{"ABadProof", Lie::proof},
                                           DigestsCase{"AConflictingRoot", Lie::root},
                                           DigestsCase{"NoLeavesAtAll", Lie::silence}),
                         [](const ::testing::TestParamInfo<DigestsCase>& i) { return i.param.name; });

using LeafSource = HostileRoom;

// The link a file is learned from, with its root, ends before it is asked
// for the leaves; another link gave the same root meanwhile (most often
// while the file was being opened) and is asked instead, well before a
// silent source's time limit would have passed the fetch on.
TEST_F(LeafSource, ThatEndsFirstHandsTheFetchToAnotherHolder) {
  const OfferedFile file = Offer("digested.bin", 3 * MiB + 5, 900);
  const auto tree = treeOf(file);
  ASSERT_NO_FATAL_FAILURE(StartRoom(Plan{}));
  Link::Options honest;
  honest.respond = [&](Link& l, const Message& m) {
    if (m.Type == wire::TypeLeafRequest && m.FileID == file.entry.ID)
      (void)l.SendPlaintext(wire::EncodeLeafMessage(allLeaves(*tree, m.FileID)));
    if (m.Type == "request" && m.FileID == file.entry.ID)
      (void)l.Send(Chunk(m.FileID, m.Offset, ChunkOf(file, m.Offset)));
  };
  auto first = OpenLink(receiverAddr_);
  auto other = OpenLink(receiverAddr_, honest);
  ASSERT_TRUE(first->Announce());
  ASSERT_TRUE(other->Announce());
  ASSERT_TRUE(first->Send(Manifest({withRoot(file, *tree)})));
  ASSERT_TRUE(other->Send(Manifest({withRoot(file, *tree)})));
  first.reset();
  auto patience = WithRoom(std::chrono::seconds(20));
  EXPECT_TRUE(patience.Until([&] {
    return receiver_->Stderr().find("digested.bin complete and verified") != std::string::npos;
  })) << receiver_->Stderr();
  EXPECT_EQ(Content(ReceiverOut() / "digested.bin"), file.content);
  extraLinks_.push_back(std::move(other));
}

// A member offers the file of an honest member under its id (name, size and
// digest alike) with the root of a tree over junk, and serves that junk,
// before the honest one reaches the receiver (it links while the junk is
// being fetched). The junk copy fails its check; the fetch moves to the
// honest claim, and the honest copy ends on disk. Meanwhile the receiver
// never offers the root of a copy that did not verify.
using Claims = HostileRoom;

TEST_F(Claims, AFailedCopyMovesTheFetchToAnotherClaimAndItsRootIsNotOffered) {
  const OfferedFile honest = Offer("claimed.bin", 3 * MiB + 5, 700);
  OfferedFile junk = honest;
  junk.content.assign(honest.content.size(), 'J');
  const auto honestTree = treeOf(honest), junkTree = treeOf(junk);
  ASSERT_NO_FATAL_FAILURE(StartRoom(Plan{}));
  // The honest member holds its chunks back until the observer has seen what
  // the receiver offers after the failed copy.
  std::atomic<bool> observed{false};
  auto serving = [&observed](const OfferedFile& f, const digests::chunkTree& tree, bool held) {
    Link::Options o;
    o.respond = [&f, &tree, &observed, held](Link& l, const Message& m) {
      if (m.Type == wire::TypeLeafRequest && m.FileID == f.entry.ID)
        (void)l.SendPlaintext(wire::EncodeLeafMessage(allLeaves(tree, m.FileID)));
      if (m.Type == "request" && m.FileID == f.entry.ID) {
        if (held) WaitUntil([&observed] { return observed.load(); }, 60s);
        (void)l.Send(Chunk(m.FileID, m.Offset, ChunkOf(f, m.Offset)));
      }
    };
    return o;
  };
  auto liar = OpenLink(receiverAddr_, serving(junk, *junkTree, false));
  ASSERT_TRUE(liar->Announce());
  ASSERT_TRUE(liar->Send(Manifest({withRoot(junk, *junkTree)})));
  ASSERT_TRUE(liar->WaitFor([&](const std::vector<Seen>& seen) {
    return std::any_of(seen.begin(), seen.end(), [&](const Seen& x) { return x.message.Type == "request"; });
  })) << "the junk was never asked for";
  auto seed = OpenLink(receiverAddr_, serving(honest, *honestTree, true));
  ASSERT_TRUE(seed->Announce());
  ASSERT_TRUE(seed->Send(Manifest({withRoot(honest, *honestTree)})));

  auto patience = WithRoom(std::chrono::seconds(60));
  ASSERT_TRUE(patience.Until([&] {
    return receiver_->Stderr().find("claimed.bin failed hash verification after transfer") !=
           std::string::npos;
  })) << receiver_->Stderr();
  // A member that links now is offered no root of the failed copy.
  auto observer = OpenLink(receiverAddr_);
  ASSERT_TRUE(observer->Announce());
  ASSERT_TRUE(observer->WaitFor([](const auto& seen) { return hostile::FirstManifest(seen).has_value(); }));
  const wire::Message offered = *hostile::FirstManifest(observer->Received());
  for (const auto& e : offered.Files) {
    if (e.ID == honest.entry.ID) {
      EXPECT_NE(e.Root, withRoot(junk, *junkTree).Root) << "offers the root of the copy that failed";
    }
  }
  observed = true;
  EXPECT_TRUE(patience.Until([&] {
    return receiver_->Stderr().find("claimed.bin complete and verified") != std::string::npos;
  })) << receiver_->Stderr();
  EXPECT_EQ(Content(ReceiverOut() / "claimed.bin"), honest.content);
  EXPECT_EQ(receiver_->Stderr().find("conflicting digests"), std::string::npos);
  extraLinks_.push_back(std::move(liar));
  extraLinks_.push_back(std::move(seed));
  extraLinks_.push_back(std::move(observer));
}

// Two files of the largest size, offered with roots, whose leaves (256 MiB
// each) would not fit in what the leaves of received files may take: no
// disk here holds them, so both are refused before anything of them is
// asked for, leaves included, and the receiver's memory stays low.
using LeafMemory = HostileRoom;

TEST_F(LeafMemory, FilesTooLargeToHoldAskForNoLeaves) {
  ASSERT_NO_FATAL_FAILURE(StartRoom(Plan{}));
  std::vector<wire::FileManifestEntry> huge;
  for (int i = 0; i < 2; ++i) {
    wire::FileManifestEntry e;
    e.Name = "huge-" + std::to_string(i) + ".bin";
    e.Size = wire::MAX_FILE_SIZE;
    e.ID = utils::SHA256(e.Name + ":" + std::to_string(e.Size));
    e.Hash = std::string(8, '\x22');
    e.Root = std::string(digests::DIGEST_SIZE, static_cast<char>('a' + i));
    e.Have = {0};
    huge.push_back(std::move(e));
  }
  auto member = OpenLink(receiverAddr_);
  ASSERT_TRUE(member->Announce());
  ASSERT_TRUE(member->Send(Manifest(huge)));
  auto asked = [&](std::string_view type) {
    int n = 0;
    for (const auto& s : member->Received())
      n += s.message.Type == type && (s.message.FileID == huge[0].ID || s.message.FileID == huge[1].ID);
    return n;
  };
  auto patience = WithRoom(std::chrono::seconds(30));
  EXPECT_TRUE(patience.Until([&] {
    const std::string log = receiver_->Stderr();
    return log.find("huge-0.bin: it needs") != std::string::npos &&
           log.find("huge-1.bin: it needs") != std::string::npos;
  })) << receiver_->Stderr();
  EXPECT_EQ(asked(wire::TypeLeafRequest), 0) << "leaves asked for files that cannot be held";
  EXPECT_EQ(asked("request"), 0) << "chunks asked for files that cannot be held";
  std::printf("receiver peak memory: %lld KiB\n", static_cast<long long>(PeakMemoryKiB(receiver_->Pid())));
  extraLinks_.push_back(std::move(member));
}

}  // namespace
}  // namespace nubix::testing
