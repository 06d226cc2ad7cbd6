// Rows of the hostile table about chunk blocks: broken and cut block
// streams, blocks never asked for, blocks without an announcement or to a
// plain member, and blocks served correctly.
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "hostile/peer_case.h"
#include "support/wait_until.h"

namespace nubix::testing {
namespace {

// Builds rows in which a hostile member delivers chunks as runs of blocks, each block naming its
// file, chunk offset, declared chunk length and position. BlockRows returns the rows, and the test
// that runs them calls prepare before the room starts, attack on each link, respond for messages
// that arrive, and check at the end. Most rows send the bait's data through baitBlocks and then
// expect either an ended link or a bait file that is still all zeros. The last row serves a real
// file and expects its content. Order matters on a link: the announcement goes first, then the
// manifest, then blocks.
constexpr std::uint32_t kBlock = 256 * 1024;

// The chunk of the bait at `offset` as a member that announced blocks would
// send it (quarters of a chunk).
std::vector<std::string> baitBlocks(std::int64_t offset) {
  std::string data = HostileRoom::ChunkOf(bait(), offset);
  std::vector<std::string> out;
  // A full chunk of 1 MiB gives four blocks, at 0, 262144, 524288 and 786432. The bait's last
  // chunk, at 3 MiB, holds 5 bytes and gives a single block, because substr stops at the end of
  // the data.
  for (std::uint32_t at = 0; at < data.size(); at += kBlock) {
    out.push_back(HostileRoom::Block(bait().entry.ID, offset, static_cast<std::uint32_t>(data.size()), at,
                                     std::string_view(data).substr(at, kBlock)));
  }
  return out;
}

// The first message the member sent on a link.
std::string firstType(Link& l) {
  // The result of the wait is not used: if nothing arrives, the list is still empty and the
  // function returns an empty string, which fails the caller's comparison.
  l.WaitFor([](const std::vector<Seen>& s) { return !s.empty(); });
  auto seen = l.Received();
  return seen.empty() ? "" : seen.front().message.Type;
}

// On fresh links to the member, each block stream of `streams` (sent after an
// announcement when `announce`, and a manifest offering the bait) must end
// the link.
void streamsEndTheLink(HostileRoom& r, Link& l, bool announce,
                       const std::vector<std::pair<std::string, std::vector<std::string>>>& streams) {
  // Each stream needs its own link, since a link that has ended cannot carry the next one. The
  // link passed in only tells which member to dial.
  for (const auto& [name, blocks] : streams) {
    auto another = r.OpenLink(addressOf(r, l));
    if (announce) {
      ASSERT_TRUE(another->SendPlaintext(HostileRoom::Announcement()));
    }
    ASSERT_TRUE(another->Send(HostileRoom::Manifest({bait().entry})));
    for (const auto& b : blocks) {
      // A failed send is an expected outcome here, as the member may end the link at the first bad
      // block. The verdict comes from WaitForEnd below.
      if (!another->SendPlaintext(b)) break;  // the member ended the link already
    }
    EXPECT_TRUE(another->WaitForEnd()) << name;
  }
}

}  // namespace

std::vector<HostileCase> BlockRows() {
  std::vector<HostileCase> all;

  all.push_back(HostileCase{
      .name = "BrokenChunkBlockStreamsEndTheLink",
      .attack =
          [](HostileRoom& r, Link& l) {
            EXPECT_EQ(firstType(l), "nubix") << "a member announces the extension first";
            ASSERT_TRUE(l.Send(HostileRoom::Manifest({})));
            auto c0 = baitBlocks(0), c1 = baitBlocks(MiB);
            const std::string& id = bait().entry.ID;
            streamsEndTheLink(
                r, l, true,
                {
                    {"second block first", {c0[1], c0[0]}},
                    {"a block skipped", {c0[0], c0[2], c0[3]}},
                    {"a block repeated", {c0[0], c0[0]}},
                    {"a block of another file",
                     {c0[0], HostileRoom::Block(r.honestBig_.ID, 0, MiB, kBlock, std::string(kBlock, 'H'))}},
                    {"another chunk's block in between", {c0[0], c1[0], c0[1]}},
                    {"another length midway", {c0[0], HostileRoom::Block(id, 0, MiB - 1, kBlock, "x")}},
                    {"a huge declared length",
                     {HostileRoom::Block(id, 0, 0xfffffff0, 0, std::string(kBlock, 'L'))}},
                    {"over-long", {HostileRoom::Block(id, 3 * MiB, 5, 0, "more than five")}},
                    {"a header cut short", {std::string("\x01\x40", 2) + id.substr(0, 10)}},
                });
          },
      .check = expectBaitUntouched,
  });
  all.push_back(HostileCase{
      .name = "ChunkBlockStreamCutInTheMiddle",
      .respond =
          [](HostileRoom&, Link& l, const Message& m) {
            if (m.Type != "request" || m.FileID != bait().entry.ID) return;
            // Half of the first chunk asked for, and then nothing.
            static std::mutex mu;
            static std::set<Link*> cut;
            auto blocks = baitBlocks(m.Offset);
            if (blocks.size() < 2) return;  // the short last chunk cannot be cut
            std::lock_guard lock(mu);
            if (!cut.insert(&l).second) return;
            (void)l.SendPlaintext(blocks[0]);
            (void)l.SendPlaintext(blocks[1]);
          },
      .attack =
          [](HostileRoom&, Link& l) {
            ASSERT_TRUE(l.SendPlaintext(HostileRoom::Announcement()));
            ASSERT_TRUE(l.Send(HostileRoom::Manifest({bait().entry})));
          },
      .check = expectBaitUntouched,
  });
  all.push_back(HostileCase{
      .name = "ChunkBlocksNeverRequestedAreDropped",
      .attack =
          [](HostileRoom&, Link& l) {
            FileManifestEntry b = bait().entry;
            b.Have.clear();  // announces nothing, so nothing is asked of it
            ASSERT_TRUE(l.SendPlaintext(HostileRoom::Announcement()));
            ASSERT_TRUE(l.Send(HostileRoom::Manifest({b})));
            for (std::int64_t o = 0; o < b.Size; o += MiB)
              for (const auto& block : baitBlocks(o)) ASSERT_TRUE(l.SendPlaintext(block));
          },
      .check = expectBaitUntouched,
  });
  all.push_back(HostileCase{
      .name = "ChunkBlocksWithoutAnAnnouncementEndTheLink",
      .attack =
          [](HostileRoom& r, Link& l) {
            ASSERT_TRUE(l.Send(HostileRoom::Manifest({})));
            auto c0 = baitBlocks(0);
            streamsEndTheLink(r, l, false, {{"never announced", c0}});
            // An announcement counts only as a link's first message.
            auto late = r.OpenLink(addressOf(r, l));
            ASSERT_TRUE(late->Send(HostileRoom::Manifest({bait().entry})));
            ASSERT_TRUE(late->SendPlaintext(HostileRoom::Announcement()));
            for (const auto& b : c0) (void)late->SendPlaintext(b);
            EXPECT_TRUE(late->WaitForEnd()) << "announced after the manifest";
          },
      .check = expectBaitUntouched,
  });
  all.push_back(HostileCase{
      .name = "ChunkBlocksToAPlainMemberEndTheLink",
      .attack =
          [](HostileRoom& r, Link& l) {
            EXPECT_EQ(firstType(l), "manifest") << "a plain member announces nothing";
            for (const auto& seen : l.Received()) EXPECT_NE(seen.message.Type, "nubix");
            ASSERT_TRUE(l.Send(HostileRoom::Manifest({})));
            streamsEndTheLink(r, l, true, {{"announced to a plain member", baitBlocks(0)}});
          },
      .check = expectBaitUntouched,
      .prepare = [](HostileRoom& r) { r.memberEnv_ = {"NUBIX_WIRE=plain"}; },
  });
  all.push_back(HostileCase{
      .name = "ChunkBlocksServedCorrectlyArrive",
      .respond =
          [](HostileRoom&, Link& l, const Message& m) {
            if (m.Type != "request" || m.FileID != offered()[0].entry.ID) return;
            const OfferedFile& f = offered()[0];
            std::string data = HostileRoom::ChunkOf(f, m.Offset);
            for (std::uint32_t at = 0; at < data.size(); at += kBlock / 4) {
              (void)l.SendPlaintext(HostileRoom::Block(f.entry.ID, m.Offset,
                                                       static_cast<std::uint32_t>(data.size()), at,
                                                       std::string_view(data).substr(at, kBlock / 4)));
              (void)l.Send(HostileRoom::Have(f.entry.ID, m.Offset));  // messages between blocks are fine
            }
          },
      .attack =
          [](HostileRoom& r, Link& l) {
            ASSERT_TRUE(l.SendPlaintext(HostileRoom::Announcement()));
            sendOffered(r, l);
          },
      .check =
          [](HostileRoom& r) {
            const OfferedFile& f = offered()[0];
            auto path = r.ReceiverOut() / f.entry.Name;
            WaitUntil([&] { return HostileRoom::Content(path) == f.content; }, 10s, 10ms);
            EXPECT_EQ(HostileRoom::Content(path), f.content);
          },
      .prepare =
          [](HostileRoom& r) {
            offered().clear();
            offered().push_back(r.Offer("blocks.bin", 2 * MiB + 99, 900));
          },
  });
  return all;
}

}  // namespace nubix::testing
