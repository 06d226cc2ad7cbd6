// Rows of the hostile table about chunks: announcements, requests and chunks
// at impossible offsets, chunks announced and never served, and chunks of the
// wrong length, never asked for, of unknown files or answering others.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "hostile/peer_case.h"
#include "swarm/limits.h"
#include "utils/sha256.h"

namespace nubix::testing {

// Builds rows that attack the exchange of whole chunks: what is announced, what is requested and
// what is delivered. Attacks run on the link to the seeder and on the one to the receiver, usually
// opening with a manifest that decides whether the member has reason to ask for something. Checks
// then read the messages the links recorded, or the files on disk. Junk is made of non-zero
// letters, so that it would be visible in a file that should hold only zeros.
std::vector<HostileCase> ChunkRows() {
  std::vector<HostileCase> all;

  // ---- offsets ----
  all.push_back(HostileCase{
      .name = "HaveWithImpossibleOffsetsIsIgnored",
      .attack =
          [](HostileRoom& r, Link& l) {
            FileManifestEntry b = bait().entry;
            // With no chunk announced in the manifest, the Have messages below are the only thing
            // that could earn a request.
            b.Have.clear();
            ASSERT_TRUE(l.Send(HostileRoom::Manifest({b})));
            for (const std::string& id : {b.ID, r.honestBig_.ID}) {
              // The values cover negative offsets, offsets off the 1 MiB grid, such as 5 and 1 MiB
              // + 1, and offsets far past the end. Near kMax, adding a chunk length would
              // overflow.
              for (std::int64_t o :
                   {std::int64_t{-1}, -MiB, std::int64_t{5}, MiB + 1, b.Size, r.honestBig_.Size, 41 * MiB,
                    64 * MiB, std::int64_t{1} << 62, kMax, kMin, kMin + 1})
                ASSERT_TRUE(l.Send(HostileRoom::Have(id, o)));
            }
          },
      .check =
          [](HostileRoom& r) {
            // The check covers every request on the link, not only those for the two files named
            // in the attack.
            EXPECT_TRUE(requests(*r.toReceiver_).empty()) << "asked for a chunk never properly announced";
            EXPECT_TRUE(requests(*r.toSeeder_).empty());
          },
  });
  // Without a respond function the requests stay unanswered. The finish limit is set above the
  // stall limit, so the honest transfer has time to go on after waiting out the stalled requests.
  all.push_back(HostileCase{
      .name = "AnnouncedChunksAreNeverServed",
      .attack =
          [](HostileRoom& r, Link& l) {
            // Claims the honest file whole and answers none of the requests
            // that this earns it.
            FileManifestEntry e = r.honestBig_;
            e.Have.clear();
            // Lists each chunk start, including that of a shorter last chunk, since the loop runs
            // while the start lies before the end of the file.
            for (std::int64_t o = 0; o < e.Size; o += MiB) e.Have.push_back(o);
            ASSERT_TRUE(l.Send(HostileRoom::Manifest({e})));
          },
      .check =
          [](HostileRoom& r) {
            EXPECT_FALSE(requests(*r.toReceiver_).empty())
                << "the claim was not believed: the row tests nothing";
          },
      .prepare = [](HostileRoom& r) { r.finishLimit_ = swarm::REQUEST_STALL_LIMIT + 60s; },
  });
  all.push_back(HostileCase{
      .name = "RequestsForImpossibleOffsetsGetNoAnswer",
      .attack =
          [](HostileRoom& r, Link& l) {
            ASSERT_TRUE(l.Send(HostileRoom::Manifest({})));
            for (std::int64_t o : {std::int64_t{-1}, -MiB, std::int64_t{5}, MiB + 1, 41 * MiB, 64 * MiB,
                                   std::int64_t{1} << 62, kMax, kMin})
              ASSERT_TRUE(l.Send(HostileRoom::Request(r.honestBig_.ID, o)));
            // Offset 0 would be valid for a real file, so here only the ID is wrong: first one of
            // plausible form, then an empty one.
            ASSERT_TRUE(l.Send(HostileRoom::Request(std::string(64, 'f'), 0)));
            ASSERT_TRUE(l.Send(HostileRoom::Request("", 0)));
          },
      .check =
          [](HostileRoom& r) {
            for (Link* l : {r.toReceiver_.get(), r.toSeeder_.get()}) {
              // Requests are served in order: once the answer to this one
              // arrives, those before it have all been handled.
              ASSERT_TRUE(l->Send(HostileRoom::Request(r.honestSmall_.ID, 0)));
              EXPECT_TRUE(l->WaitFor([](const std::vector<Seen>& s) {
                return std::any_of(s.begin(), s.end(),
                                   [](const Seen& x) { return x.message.Type == "chunk"; });
              }));
              // One valid request was sent on this link, so exactly one chunk may have come back.
              // A second one would be the answer to an impossible request, and the comparisons
              // below would show which file and offset it was for.
              int chunks = 0;
              for (const auto& s : l->Received()) {
                if (s.message.Type != "chunk") continue;
                ++chunks;
                EXPECT_EQ(s.message.FileID, r.honestSmall_.ID);
                EXPECT_EQ(s.message.Offset, 0);
                EXPECT_EQ(s.dataSize, 1000u);
              }
              EXPECT_EQ(chunks, 1);
            }
          },
  });
  all.push_back(HostileCase{
      .name = "ChunksAtImpossibleOffsetsAreDropped",
      .attack =
          [](HostileRoom& r, Link& l) {
            // Announcing the bait whole makes the file known to the member, so the chunks for it
            // cannot be dropped merely as belonging to an unknown file.
            ASSERT_TRUE(l.Send(HostileRoom::Manifest({bait().entry})));
            for (const std::string& id : {bait().entry.ID, r.honestBig_.ID}) {
              // Measured against the bait of 3 MiB + 5 bytes, 3 MiB + 1 lies inside the file but
              // off the grid, while 4 MiB is on the grid but past the end.
              for (std::int64_t o :
                   {std::int64_t{-1}, -MiB, std::int64_t{5}, MiB + 1, 3 * MiB + 1, 4 * MiB, kMax, kMin})
                ASSERT_TRUE(l.Send(HostileRoom::Chunk(id, o, std::string(MiB, 'J'))));
            }
          },
      .check = expectBaitUntouched,
  });

  // ---- chunks ----
  all.push_back(HostileCase{
      .name = "ChunksOfTheWrongLengthAreDropped",
      .respond =
          [](HostileRoom&, Link& l, const Message& m) {
            if (m.Type != "request" || m.FileID != bait().entry.ID) return;
            // Shared by the reader threads of both links, so it is atomic, and which length meets
            // which request depends on their timing.
            static std::atomic<int> n{0};
            // None of these fits a bait chunk, whose right length is 1 MiB or, for the tail, 5.
            // The values 0 and 6 sit near the tail's length, and the two next to 1 MiB miss a full
            // chunk by one byte.
            const size_t lengths[] = {10, MiB - 1, MiB + 1, 0, 6, 2 * MiB};
            (void)l.Send(HostileRoom::Chunk(m.FileID, m.Offset, std::string(lengths[n++ % 6], 'W')));
          },
      .attack = [](HostileRoom&, Link& l) { ASSERT_TRUE(l.Send(HostileRoom::Manifest({bait().entry}))); },
      .check = expectBaitUntouched,
  });
  all.push_back(HostileCase{
      .name = "ChunksNeverRequestedAreDropped",
      .attack =
          [](HostileRoom&, Link& l) {
            FileManifestEntry b = bait().entry;
            b.Have.clear();  // announces nothing, so nothing is asked of it
            ASSERT_TRUE(l.Send(HostileRoom::Manifest({b})));
            // Length, offset and content are all correct, so the only ground for dropping these
            // chunks is that nobody asked for them.
            for (std::int64_t o = 0; o < b.Size; o += MiB) {
              ASSERT_TRUE(l.Send(HostileRoom::Chunk(b.ID, o, HostileRoom::ChunkOf(bait(), o))));
            }
          },
      .check = expectBaitUntouched,
  });
  all.push_back(HostileCase{
      .name = "ChunksOfUnknownFilesAreDropped",
      .attack =
          [](HostileRoom&, Link& l) {
            ASSERT_TRUE(l.Send(HostileRoom::Manifest({})));
            for (int i = 0; i < 16; ++i) {
              // IDs made by the same hash as those of the entry helper, so they have the usual
              // form but match no file in the room.
              std::string id = utils::SHA256("unknown-" + std::to_string(i));
              // Offsets cycle through 0 to 3 MiB, all on the grid; for example i = 5 gives 1 MiB.
              ASSERT_TRUE(l.Send(HostileRoom::Chunk(id, (i % 4) * MiB, std::string(MiB, 'U'))));
            }
            ASSERT_TRUE(l.Send(HostileRoom::Chunk("", 0, std::string(MiB, 'U'))));
          },
      .check =
          [](HostileRoom& r) {
            // The exact list is compared, so a file created for one of the unknown IDs would fail
            // the row.
            EXPECT_EQ(r.ReceivedNames(), (std::vector<std::string>{"honest.bin", "small.txt"}));
          },
  });
  all.push_back(HostileCase{
      .name = "JunkAnsweringAnotherMembersRequestIsDropped",
      .attack =
          [](HostileRoom& r, Link& l) {
            ASSERT_TRUE(l.Send(HostileRoom::Manifest({})));
            const std::int64_t size = r.honestBig_.Size;
            // Repeats whole passes over the file for as long as the room runs, so that junk can
            // coincide with a request the receiver has open with another member. Done is tested
            // inside the pass too, to stop without finishing it.
            while (!r.Done()) {
              for (std::int64_t o = 0; o < size && !r.Done(); o += MiB) {
                // The length is cut to what remains of the file, so the last chunk has the right
                // size and only the content is wrong. A failed send ends the attack without
                // failing the row.
                if (!l.Send(
                        HostileRoom::Chunk(r.honestBig_.ID, o, std::string(std::min(MiB, size - o), 'X'))))
                  return;
              }
            }
          },
  });
  return all;
}

}  // namespace nubix::testing
