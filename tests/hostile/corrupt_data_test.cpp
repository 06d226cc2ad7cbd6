// Hostile members that send bad data for a file's whole-file check to catch:
// the copy is withdrawn and fetched again, the sender of the bad chunks is
// cut once a copy verifies, a file no copy verifies is given up after three,
// and a peer that asks for a withdrawn chunk is not left waiting. Each row
// runs on links of the extension and on plain links (NUBIX_WIRE=plain).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "chunks/chunk_geometry.h"
#include "hostile/hostile_room.h"

namespace nubix::testing {
namespace {

using wire::FileManifestEntry;
using wire::Message;

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Waits while the room works until `needle` shows `times` times in the receiver's log.
bool receiverLogs(HostileRoom& r, const std::string& needle, std::size_t times) {
  auto patience = r.WithRoom(std::chrono::seconds(20));
  return patience.Until([&] { return count(r.receiver_->Stderr(), needle) >= times; });
}

// A file only the hostile member holds; its digest fits no content, so no
// copy of it verifies.
const OfferedFile& lure(HostileRoom& r) {
  static OfferedFile f;
  if (f.entry.ID.empty()) {
    f = r.Offer("lure.bin", 3 * MiB + 5, 900);
    f.entry.Hash = std::string(8, '\x5a');
  }
  return f;
}

struct CorruptCase {
  std::string name;
  std::function<void(HostileRoom&, Link&, const Message&)> respond;
  std::function<void(HostileRoom&, Link&)> attack;  // on the link to the receiver only
  std::function<void(HostileRoom&)> check;
};

std::vector<CorruptCase> cases() {
  std::vector<CorruptCase> all;
  // Every chunk of the honest file but its last announced, and junk sent
  // for each: the receiver asks this member first (it is no seed).
  all.push_back(CorruptCase{
      .name = "JunkForAllButOneChunkIsFetchedAgainAndItsSenderCut",
      .respond =
          [](HostileRoom& r, Link& l, const Message& m) {
            if (m.Type != "request" || m.FileID != r.honestBig_.ID) return;
            auto length = chunks::ChunkLength(r.honestBig_.Size, m.Offset);
            (void)l.Send(
                HostileRoom::Chunk(m.FileID, m.Offset, std::string(static_cast<size_t>(length), 'J')));
          },
      .attack =
          [](HostileRoom& r, Link& l) {
            FileManifestEntry e = r.honestBig_;
            e.Have.clear();
            for (std::int64_t o = 0; o + MiB < e.Size; o += MiB) e.Have.push_back(o);
            ASSERT_TRUE(l.Send(HostileRoom::Manifest({e})));
          },
      .check =
          [](HostileRoom& r) {
            const std::string log = r.receiver_->Stderr();
            // A second copy may fail too: chunks the seeder sent to the first
            // are asked of the attacker then, and none of either copy after.
            auto failures = count(log, "honest.bin failed hash verification after transfer");
            EXPECT_GE(failures, 1u) << log;
            EXPECT_LE(failures, 2u) << log;
            EXPECT_EQ(count(log, "withdrew honest.bin: no longer offered, fetching it again"), failures);
            EXPECT_EQ(count(log, "cutting link to "), 1u) << log;
            EXPECT_NE(log.find("differ from the verified copy of honest.bin"), std::string::npos);
            EXPECT_TRUE(r.toReceiver_->WaitForEnd()) << "the sender of junk was not cut";
            // The seeder's link is never cut: the receiver lost no link but the attacker's.
            EXPECT_EQ(count(log, "disconnected from peer "), 1u) << log;
          },
  });
  // A file no copy of which verifies: fetched three times, then failed and
  // left in place as received; no link is blamed.
  all.push_back(CorruptCase{
      .name = "AFileNoCopyVerifiesIsFetchedThreeTimesThenFailed",
      .respond =
          [](HostileRoom& r, Link& l, const Message& m) {
            const OfferedFile& f = lure(r);
            if (m.Type == "request" && m.FileID == f.entry.ID)
              (void)l.Send(HostileRoom::Chunk(m.FileID, m.Offset, HostileRoom::ChunkOf(f, m.Offset)));
          },
      .attack = [](HostileRoom& r, Link& l) { ASSERT_TRUE(l.Send(HostileRoom::Manifest({lure(r).entry}))); },
      .check =
          [](HostileRoom& r) {
            ASSERT_TRUE(receiverLogs(r, "lure.bin failed hash verification after transfer", 3))
                << r.receiver_->Stderr();
            // No event marks a fetch that does not come: a fourth copy would
            // be withdrawn and asked for at once, in the step that logged the
            // third failure, so a short wait shows that none comes.
            usleep(500'000);
            const std::string log = r.receiver_->Stderr();
            EXPECT_EQ(count(log, "lure.bin failed hash verification after transfer"), 3u) << log;
            EXPECT_EQ(count(log, "withdrew lure.bin"), 2u) << log;
            EXPECT_NE(log.find("withdrew lure.bin: no longer offered, fetching it again (copy 3 of 3)"),
                      std::string::npos);
            EXPECT_EQ(count(log, "cutting link to "), 0u) << log;
            EXPECT_EQ(HostileRoom::Content(r.ReceiverOut() / "lure.bin"), lure(r).content);
          },
  });
  // The hostile member serves its file once and then answers nothing, so
  // the withdrawn file stays withdrawn; a second link, told of its chunks
  // by "have", asks for one of them.
  all.push_back(CorruptCase{
      .name = "APeerAskingForAWithdrawnChunkHasItsLinkEnded",
      .respond =
          [](HostileRoom& r, Link& l, const Message& m) {
            static std::mutex mu;
            static const HostileRoom* room = nullptr;
            static std::set<std::int64_t> served;
            const OfferedFile& f = lure(r);
            if (m.Type != "request" || m.FileID != f.entry.ID) return;
            {
              std::lock_guard lock(mu);
              if (room != &r) served.clear();
              room = &r;
              if (!served.insert(m.Offset).second) return;
            }
            (void)l.Send(HostileRoom::Chunk(m.FileID, m.Offset, HostileRoom::ChunkOf(f, m.Offset)));
          },
      .attack =
          [](HostileRoom& r, Link& l) {
            auto asker = r.OpenLink(r.receiverAddr_);
            ASSERT_TRUE(asker->Send(HostileRoom::Manifest({})));
            ASSERT_TRUE(l.Send(HostileRoom::Manifest({lure(r).entry})));
            const std::string id = lure(r).entry.ID;
            // Told by a "have", or by the receiver's manifest if the chunk came first.
            ASSERT_TRUE(asker->WaitFor([&](const std::vector<Seen>& seen) {
              for (const auto& s : seen) {
                if (s.message.Type == "have" && s.message.FileID == id && s.message.Offset == 0) return true;
                for (const auto& e : s.message.Files)
                  if (e.ID == id && std::count(e.Have.begin(), e.Have.end(), 0) > 0) return true;
              }
              return false;
            })) << "the asker was never told of the chunk";
            ASSERT_TRUE(receiverLogs(r, "withdrew lure.bin", 1)) << r.receiver_->Stderr();
            ASSERT_TRUE(asker->Send(HostileRoom::Request(id, 0)));
            EXPECT_TRUE(asker->WaitForEnd()) << "the asker was left waiting";
            r.extraLinks_.push_back(std::move(asker));
          },
      .check =
          [](HostileRoom& r) {
            EXPECT_TRUE(receiverLogs(r, "it asked for lure.bin chunk 1/4, withdrawn after a failed check", 1))
                << r.receiver_->Stderr();
          },
  });
  return all;
}

struct Row {
  CorruptCase c;
  bool plain;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.c.name << (row.plain ? "OnPlainLinks" : ""); }

class CorruptData : public HostileRoom, public ::testing::WithParamInterface<Row> {};

TEST_P(CorruptData, StopsWhereItIsFound) {
  const Row& row = GetParam();
  lure(*this);  // made before the attack's threads share it
  if (row.plain) memberEnv_ = {"NUBIX_WIRE=plain"};
  Plan plan;
  plan.respond = row.c.respond;
  ASSERT_NO_FATAL_FAILURE(StartRoom(plan));
  Attack([attack = row.c.attack](HostileRoom& r, Link& l) {
    if (&l == r.toReceiver_.get()) attack(r, l);
  });
  ASSERT_NO_FATAL_FAILURE(FinishAndCheck());
  row.c.check(*this);
}

std::vector<Row> rows() {
  std::vector<Row> out;
  for (bool plain : {false, true})
    for (auto& c : cases()) out.push_back({c, plain});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Hostile, CorruptData, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& i) {
                           return i.param.c.name + (i.param.plain ? "OnPlainLinks" : "");
                         });

}  // namespace
}  // namespace nubix::testing
