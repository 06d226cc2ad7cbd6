// Rows of the hostile table that load a member: floods of announcements and
// requests, and manifests near or over the frame limit; the member's memory
// stays bounded.
#include <gtest/gtest.h>

#include <random>

#include "comm/comm.h"
#include "hostile/peer_case.h"
#include "swarm/limits.h"
#include "utils/sha256.h"
#include "wire/limits.h"

namespace nubix::testing {
namespace {

// Does `send` on the link and on two more links to the same member, one after
// another, so that memory kept after each shows as growth.
constexpr int kRepeats = 3;
void sendOnFreshLinks(HostileRoom& r, Link& l, const std::function<void(Link&)>& send) {
  send(l);
  for (int i = 1; i < kRepeats; ++i) {
    auto another = r.OpenLink(addressOf(r, l));
    send(*another);
    // The member has handled it once it answers with its own traffic.
    another->WaitFor([](const std::vector<Seen>& s) { return s.size() > 1; }, 10s);
  }
}

// A manifest of 64 MiB is held three times over while it is decoded (the
// frame, its plaintext, the parser's tables) beside its entries (each with
// room for a tree path); what stays afterwards is what the allocator keeps
// for reuse.
constexpr std::int64_t kBigManifestBound = 640 * 1024;

// Files of the largest size in the row that announces them, refused for space.
constexpr int kHugeFiles = 200;

}  // namespace

std::vector<HostileCase> LoadRows() {
  std::vector<HostileCase> all;

  // ---- floods ----
  all.push_back(HostileCase{
      .name = "FloodOfHave",
      .attack =
          [](HostileRoom& r, Link& l) {
            FileManifestEntry b = bait().entry;
            b.Have.clear();
            ASSERT_TRUE(l.Send(HostileRoom::Manifest({b})));
            std::mt19937_64 gen(7);
            for (int i = 0; i < 100'000 && !r.Done(); ++i) {
              std::string id = i % 3 == 0   ? b.ID
                               : i % 3 == 1 ? utils::SHA256(std::to_string(i))
                                            : std::string(64, 'e');
              std::int64_t o = static_cast<std::int64_t>(gen() % 64) * MiB + (i % 2 ? 0 : 3);
              if (!l.Send(HostileRoom::Have(id, o))) return;
            }
          },
  });
  all.push_back(HostileCase{
      .name = "FloodOfRequestsFromAPeerThatNeverReads",
      .read = false,
      .attack =
          [](HostileRoom& r, Link& l) {
            ASSERT_TRUE(l.Send(HostileRoom::Manifest({})));
            for (int i = 0; i < 50'000 && !r.Done(); ++i) {
              std::int64_t o = (i % 41) * MiB;
              if (!l.Send(HostileRoom::Request(r.honestBig_.ID, o)))
                return;  // the member stopped reading too
            }
          },
  });

  // ---- big manifests ----
  all.push_back(HostileCase{
      .name = "ManifestNearTheFrameLimitWithMillionsOfChunks",
      .attack =
          [](HostileRoom& r, Link& l) {
            // 4 TiB and nearly every chunk of it listed: about 60 MiB of text.
            FileManifestEntry e = entry("huge.bin", wire::MAX_FILE_SIZE);
            e.Have.clear();
            for (std::int64_t o = 0; o < wire::MAX_FILE_SIZE && e.Have.size() < 4'300'000; o += MiB)
              e.Have.push_back(o);
            // Padded with an unknown member to 1 KiB below the limit.
            std::string text = wire::EncodeMessage(HostileRoom::Manifest({e}));
            text.pop_back();
            size_t room = comm::MAX_MESSAGE_SIZE - 28 - 1024 - text.size() - 14;
            ASSERT_LT(room, comm::MAX_MESSAGE_SIZE);
            text += R"(,"padding":")" + std::string(room, 'p') + R"("})";
            sendOnFreshLinks(r, l, [&](Link& each) { ASSERT_TRUE(each.SendPlaintext(text)); });
          },
      .prepare = [](HostileRoom& r) { r.memoryBoundKiB_ = kBigManifestBound; },
  });
  all.push_back(HostileCase{
      .name = "ManifestNearTheFrameLimitWithHundredsOfThousandsOfFiles",
      .attack =
          [](HostileRoom& r, Link& l) {
            std::vector<FileManifestEntry> entries;
            Message m;
            for (int i = 0; i < 450'000; ++i)
              entries.push_back(entry("many-" + std::to_string(i), 1 + i % 5, {}));
            m = HostileRoom::Manifest(std::move(entries));
            ASSERT_LT(wire::EncodedMessageSize(m), comm::MAX_MESSAGE_SIZE - 28);
            ASSERT_GT(wire::EncodedMessageSize(m), comm::MAX_MESSAGE_SIZE - 8 * MiB);
            std::string text = wire::EncodeMessage(m);
            sendOnFreshLinks(r, l, [&](Link& each) { ASSERT_TRUE(each.SendPlaintext(text)); });
          },
      .check =
          [](HostileRoom& r) {
            // Learning goes on after the honest transfer; each link may make
            // the member open its share, up to the limit of all.
            r.WithRoom(30s).Until([&] { return r.ReceivedNames().size() >= swarm::MAX_RECEIVED_FILES; },
                                  100ms);
            EXPECT_LE(r.ReceivedNames().size(), static_cast<size_t>(swarm::MAX_RECEIVED_FILES));
            EXPECT_GE(r.ReceivedNames().size(), static_cast<size_t>(2 * swarm::MAX_FILES_PER_LINK))
                << "the row should reach the limit of all files";
          },
      .prepare = [](HostileRoom& r) { r.memoryBoundKiB_ = kBigManifestBound; },
  });
  // Files of the largest size, each announcing its last chunk: no disk here
  // holds them, so none is opened (each is refused, its blocks not free) and
  // none of their chunks is asked for, while the honest transfer goes on.
  all.push_back(HostileCase{
      .name = "ManifestOfHugeFilesIsRefusedForWantOfSpace",
      .attack =
          [](HostileRoom&, Link& l) {
            std::vector<FileManifestEntry> entries;
            for (int i = 0; i < kHugeFiles; ++i)
              entries.push_back(
                  entry("last-only-" + std::to_string(i), wire::MAX_FILE_SIZE, {wire::MAX_FILE_SIZE - MiB}));
            ASSERT_TRUE(l.Send(HostileRoom::Manifest(std::move(entries))));
          },
      .check =
          [](HostileRoom& r) {
            for (const fs::path& dir : {r.SeederDir(), r.ReceiverOut()}) {
              for (const auto& e : fs::directory_iterator(dir))
                EXPECT_NE(e.path().filename().string().rfind("last-only-", 0), 0u) << e.path();
            }
            for (const auto& m : requests(*r.toReceiver_)) EXPECT_NE(m.Offset, wire::MAX_FILE_SIZE - MiB);
          },
  });
  all.push_back(HostileCase{
      .name = "ManifestOverTheFrameLimitEndsTheLink",
      .attack =
          [](HostileRoom&, Link& l) {
            (void)l.SendRaw(hostile::FrameHeader(comm::MAX_MESSAGE_SIZE + 1) + std::string(MiB, 'o'));
            EXPECT_TRUE(l.WaitForEnd());
          },
  });
  return all;
}

}  // namespace nubix::testing
