// One table of hostile peers: each row is what a hostile member of the room
// says on its links to a real seeder and a real receiver while they transfer
// honest files; HostileRoom checks the room afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <limits>
#include <random>

#include "comm/comm.h"
#include "hostile/hostile_room.h"
#include "swarm/limits.h"
#include "utils/sha256.h"

namespace nubix::testing {
namespace {

using swarm::FileManifestEntry;
using swarm::Message;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

struct HostileCase {
  std::string name;
  bool read = true;
  // Answers on a link's reader thread.
  std::function<void(HostileRoom&, Link&, const Message&)> respond;
  // Runs on each link, in parallel with the honest transfer; floods loop
  // until room.Done().
  std::function<void(HostileRoom&, Link&)> attack;
  // Checks of the case's own, after the room's.
  std::function<void(HostileRoom&)> check;
  std::function<void(HostileRoom&)> prepare;  // before the room starts
};

// The files the hostile member offers in the rows that serve them.
std::vector<OfferedFile>& offered() {
  static std::vector<OfferedFile> files;
  return files;
}

void serveOffered(HostileRoom&, Link& l, const Message& m) {
  if (m.Type != "request") return;
  for (const auto& f : offered()) {
    if (f.entry.ID == m.FileID)
      (void)l.Send(HostileRoom::Chunk(m.FileID, m.Offset, HostileRoom::ChunkOf(f, m.Offset)));
  }
}

void sendOffered(HostileRoom&, Link& l) {
  std::vector<FileManifestEntry> entries;
  for (const auto& f : offered()) entries.push_back(f.entry);
  ASSERT_TRUE(l.Send(HostileRoom::Manifest(entries)));
}

void emptyManifest(HostileRoom&, Link& l) { ASSERT_TRUE(l.Send(HostileRoom::Manifest({}))); }

// Offers files under these names and serves them correctly.
HostileCase named(std::string name, std::vector<std::pair<std::string, std::string>> storedAs) {
  std::vector<std::string> announced;
  for (const auto& [a, s] : storedAs) announced.push_back(a);
  return HostileCase{
      .name = std::move(name),
      .respond = serveOffered,
      .attack = sendOffered,
      .check =
          [storedAs](HostileRoom& r) {
            for (size_t i = 0; i < storedAs.size(); ++i) {
              const auto& [announcedName, stored] = storedAs[i];
              const OfferedFile& f = offered()[i];
              if (stored.empty()) continue;
              auto path = r.ReceiverOut() / stored;
              // The receiver has it whole once its last chunk is in.
              for (int k = 0; k < 200 && HostileRoom::Content(path) != f.content; ++k) usleep(50'000);
              EXPECT_EQ(HostileRoom::Content(path), f.content) << announcedName << " stored as " << stored;
            }
          },
      .prepare =
          [storedAs](HostileRoom& r) {
            offered().clear();
            unsigned seed = 500;
            for (const auto& [a, s] : storedAs) offered().push_back(r.Offer(a, MiB + 17, seed++));
          },
  };
}

// Offers entries that must not be learned at all.
HostileCase refusedEntries(std::string name, std::vector<FileManifestEntry> entries,
                           std::vector<std::string> allowed = {}) {
  return HostileCase{
      .name = std::move(name),
      .attack =
          [entries](HostileRoom&, Link& l) {
            ASSERT_TRUE(l.Send(HostileRoom::Manifest(entries)));
            for (const auto& e : entries) {
              // The chunk before the end saturates at the lowest size.
              std::int64_t beforeEnd = e.Size < kMin + MiB ? kMin : e.Size - MiB;
              for (std::int64_t o : {std::int64_t{0}, beforeEnd, e.Size / MiB * MiB, kMax / MiB * MiB})
                (void)l.Send(HostileRoom::Have(e.ID, o));
            }
          },
      .check =
          [allowed](HostileRoom& r) {
            std::vector<std::string> want{"honest.bin", "small.txt"};
            want.insert(want.end(), allowed.begin(), allowed.end());
            std::sort(want.begin(), want.end());
            EXPECT_EQ(r.ReceivedNames(), want);
          },
  };
}

FileManifestEntry entry(std::string name, std::int64_t size, std::vector<std::int64_t> have = {0}) {
  FileManifestEntry e;
  e.ID = utils::SHA256(name + ":" + std::to_string(size));
  e.Name = std::move(name);
  e.Size = size;
  e.Hash = std::string(8, '\x11');
  e.Have = std::move(have);
  return e;
}

// A file the hostile member announces whole but never serves correctly.
const OfferedFile& bait() {
  static const OfferedFile f = [] {
    OfferedFile b;
    b.entry = entry("bait.bin", 3 * MiB + 5);
    b.entry.Have = {0, MiB, 2 * MiB, 3 * MiB};
    b.content = std::string(static_cast<size_t>(b.entry.Size), 'B');
    return b;
  }();
  return f;
}

void expectBaitUntouched(HostileRoom& r) {
  auto path = r.ReceiverOut() / "bait.bin";
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(HostileRoom::AllZero(path)) << "a refused chunk was written";
  EXPECT_TRUE(HostileRoom::AllZero(r.SeederDir() / "bait.bin"))
      << "a refused chunk was written at the seeder";
}

// The requests a link received.
std::vector<Message> requests(Link& l) {
  std::vector<Message> out;
  for (const auto& s : l.Received())
    if (s.message.Type == "request") out.push_back(s.message);
  return out;
}

std::string pid() { return std::to_string(getpid()); }

const std::string& addressOf(HostileRoom& r, Link& l) {
  return &l == r.toSeeder_.get() ? r.seederAddr_ : r.receiverAddr_;
}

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
// frame, its plaintext, the parser's tables); what stays afterwards is what
// the allocator keeps for reuse.
constexpr std::int64_t kBigManifestBound = 512 * 1024;

std::vector<HostileCase> cases() {
  std::vector<HostileCase> all;

  // ---- names ----
  all.push_back(named(
      "TraversalNamesLandInsideTheOutputFolder",
      {{"../escape-up.bin", "escape-up.bin"},
       {"sub/../../escape-deep.bin", "escape-deep.bin"},
       {"../../../../../../../../tmp/nubix-hostile-" + pid() + ".bin", "nubix-hostile-" + pid() + ".bin"},
       {"/tmp/nubix-hostile-abs-" + pid() + "/abs.bin", "abs.bin"},
       {"trailing-slash/", "trailing-slash"}}));
  all.back().check = [check = all.back().check](HostileRoom& r) {
    check(r);
    EXPECT_FALSE(fs::exists("/tmp/nubix-hostile-" + pid() + ".bin"));
    EXPECT_FALSE(fs::exists("/tmp/nubix-hostile-abs-" + pid()));
  };
  all.push_back(
      named("BackslashesAreOrdinaryCharacters", {{"..\\..\\win-escape.bin", "..\\..\\win-escape.bin"},
                                                 {"C:\\Windows\\evil.bin", "C:\\Windows\\evil.bin"}}));
  all.push_back(refusedEntries(
      "UnusableNamesAreNotLearned",
      {entry("", 10), entry(".", 10), entry("..", 10), entry("/", 10), entry("///", 10), entry("a/..", 10),
       entry(std::string("nul\0byte.bin", 12), 10), entry("forged\n[info]\tline.bin", 10),
       entry("\x1b[2Jclear.bin", 10), entry("tab\tname.bin", 10), entry(std::string(300, 'x') + ".bin", 10),
       entry("nubix-marked-files.txt", 10), entry("NUBIX-MARKED-FILES.TXT", 10),
       entry("sub/Nubix-Marked-Files.txt", 10), entry("nubix-marked-files.txt/", 10)}));

  // ---- sizes ----
  all.push_back(
      refusedEntries("ImpossibleSizesAreNotLearned",
                     {entry("size-negative.bin", -1), entry("size-min.bin", kMin),
                      entry("size-2p62.bin", std::int64_t{1} << 62), entry("size-max.bin", kMax),
                      entry("size-over-limit.bin", swarm::MAX_FILE_SIZE + 1), entry("size-zero.bin", 0)},
                     {"size-zero.bin"}));
  all.back().check = [check = all.back().check](HostileRoom& r) {
    check(r);
    EXPECT_EQ(fs::file_size(r.ReceiverOut() / "size-zero.bin"), 0u);
  };

  // ---- offsets ----
  all.push_back(HostileCase{
      .name = "HaveWithImpossibleOffsetsIsIgnored",
      .attack =
          [](HostileRoom& r, Link& l) {
            FileManifestEntry b = bait().entry;
            b.Have.clear();
            ASSERT_TRUE(l.Send(HostileRoom::Manifest({b})));
            for (const std::string& id : {b.ID, r.honestBig_.ID}) {
              for (std::int64_t o :
                   {std::int64_t{-1}, -MiB, std::int64_t{5}, MiB + 1, b.Size, r.honestBig_.Size, 41 * MiB,
                    64 * MiB, std::int64_t{1} << 62, kMax, kMin, kMin + 1})
                ASSERT_TRUE(l.Send(HostileRoom::Have(id, o)));
            }
          },
      .check =
          [](HostileRoom& r) {
            EXPECT_TRUE(requests(*r.toReceiver_).empty()) << "asked for a chunk never properly announced";
            EXPECT_TRUE(requests(*r.toSeeder_).empty());
          },
  });
  all.push_back(HostileCase{
      .name = "AnnouncedChunksAreNeverServed",
      .attack =
          [](HostileRoom& r, Link& l) {
            // Claims the honest file whole and answers none of the requests
            // that this earns it.
            FileManifestEntry e = r.honestBig_;
            e.Have.clear();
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
            ASSERT_TRUE(l.Send(HostileRoom::Manifest({bait().entry})));
            for (const std::string& id : {bait().entry.ID, r.honestBig_.ID}) {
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
            static std::atomic<int> n{0};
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
              std::string id = utils::SHA256("unknown-" + std::to_string(i));
              ASSERT_TRUE(l.Send(HostileRoom::Chunk(id, (i % 4) * MiB, std::string(MiB, 'U'))));
            }
            ASSERT_TRUE(l.Send(HostileRoom::Chunk("", 0, std::string(MiB, 'U'))));
          },
      .check =
          [](HostileRoom& r) {
            EXPECT_EQ(r.ReceivedNames(), (std::vector<std::string>{"honest.bin", "small.txt"}));
          },
  });
  all.push_back(HostileCase{
      .name = "JunkAnsweringAnotherMembersRequestIsDropped",
      .attack =
          [](HostileRoom& r, Link& l) {
            ASSERT_TRUE(l.Send(HostileRoom::Manifest({})));
            const std::int64_t size = r.honestBig_.Size;
            while (!r.Done()) {
              for (std::int64_t o = 0; o < size && !r.Done(); o += MiB) {
                if (!l.Send(
                        HostileRoom::Chunk(r.honestBig_.ID, o, std::string(std::min(MiB, size - o), 'X'))))
                  return;
              }
            }
          },
  });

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
            FileManifestEntry e = entry("huge.bin", swarm::MAX_FILE_SIZE);
            e.Have.clear();
            for (std::int64_t o = 0; o < swarm::MAX_FILE_SIZE && e.Have.size() < 4'300'000; o += MiB)
              e.Have.push_back(o);
            // Padded with an unknown member to 1 KiB below the limit.
            std::string text = swarm::EncodeMessage(HostileRoom::Manifest({e}));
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
            ASSERT_LT(swarm::EncodedMessageSize(m), comm::MAX_MESSAGE_SIZE - 28);
            ASSERT_GT(swarm::EncodedMessageSize(m), comm::MAX_MESSAGE_SIZE - 8 * MiB);
            std::string text = swarm::EncodeMessage(m);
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
  all.push_back(HostileCase{
      .name = "ManifestOverTheFrameLimitEndsTheLink",
      .attack =
          [](HostileRoom&, Link& l) {
            (void)l.SendRaw(hostile::FrameHeader(comm::MAX_MESSAGE_SIZE + 1) + std::string(MiB, 'o'));
            EXPECT_TRUE(l.WaitForEnd());
          },
  });

  // ---- the stream itself ----
  all.push_back(HostileCase{
      .name = "BadMagicMidStreamEndsTheLink",
      .attack =
          [](HostileRoom& r, Link& l) {
            emptyManifest(r, l);
            ASSERT_TRUE(l.SendRaw("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
            EXPECT_TRUE(l.WaitForEnd());
          },
  });
  all.push_back(HostileCase{
      .name = "OversizedLengthMidStreamEndsTheLink",
      .attack =
          [](HostileRoom& r, Link& l) {
            emptyManifest(r, l);
            ASSERT_TRUE(l.SendRaw(hostile::FrameHeader(0xffffffffu)));
            EXPECT_TRUE(l.WaitForEnd());
          },
  });
  all.push_back(HostileCase{
      .name = "HeadersOfHugeFramesWithoutBodies",
      .attack =
          [](HostileRoom& r, Link& l) {
            emptyManifest(r, l);
            ASSERT_TRUE(l.SendRaw(hostile::FrameHeader(comm::MAX_MESSAGE_SIZE) + std::string(1000, 'h')));
            // More links, each declaring the largest frame and sending almost nothing of it.
            std::vector<std::unique_ptr<Link>> more;
            const std::string& address = &l == r.toSeeder_.get() ? r.seederAddr_ : r.receiverAddr_;
            for (int i = 0; i < 24; ++i) {
              more.push_back(r.OpenLink(address));
              ASSERT_TRUE(more.back()->SendRaw(hostile::FrameHeader(comm::MAX_MESSAGE_SIZE) +
                                               std::string(1000, 'h')));
            }
            while (!r.Done()) usleep(20'000);  // held open until the room has been checked
          },
  });
  all.back().prepare = [](HostileRoom& r) { r.memoryBoundKiB_ = 192 * 1024; };
  all.push_back(HostileCase{
      .name = "EnvelopesThatAreNotAuthenticEndTheLink",
      .attack =
          [](HostileRoom& r, Link& l) {
            emptyManifest(r, l);
            std::string junk(200, '\0');
            for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>(i * 31 + 7);
            ASSERT_TRUE(l.SendFrame(junk));
            EXPECT_TRUE(l.WaitForEnd());
            const std::string& address = &l == r.toSeeder_.get() ? r.seederAddr_ : r.receiverAddr_;
            for (std::string payload : {std::string(), std::string(5, 'x'), std::string(28, 'y')}) {
              auto another = r.OpenLink(address);
              ASSERT_TRUE(another->SendFrame(payload));
              EXPECT_TRUE(another->WaitForEnd());
            }
          },
  });
  all.push_back(HostileCase{
      .name = "PlaintextsThatDoNotDecodeEndTheLink",
      .attack =
          [](HostileRoom& r, Link& l) {
            emptyManifest(r, l);
            const std::string& address = &l == r.toSeeder_.get() ? r.seederAddr_ : r.receiverAddr_;
            const std::string bad[] = {
                "not json",
                std::string(100'000, '['),
                R"({"type":"have","fileId":"x","offset":"12"})",
                R"({"type":"have","fileId":"x","offset":1.5})",
                R"({"type":"have","fileId":"x","offset":99999999999999999999})",
                R"({"type":"chunk","fileId":"x","data":"not base64!"})",
                R"({"type":"manifest","files":[{"id":"x","size":"big"}]})",
                R"({"type":"manifest"} trailing)",
                std::string(R"({"type":"have","fileId":")") + "\xff\xfe" + R"("})",
            };
            for (const auto& text : bad) {
              auto another = r.OpenLink(address);
              ASSERT_TRUE(another->SendPlaintext(text));
              EXPECT_TRUE(another->WaitForEnd()) << text.substr(0, 60);
            }
          },
  });

  // ---- silence ----
  all.push_back(HostileCase{
      .name = "SilentAfterTheHandshake",
      .read = false,
      .attack =
          [](HostileRoom& r, Link&) {
            while (!r.Done()) usleep(20'000);
          },
      .prepare =
          [](HostileRoom& r) {
            // A one-time receiver linked to a silent peer still ends, once the
            // silent link has been given up.
            r.lateOneTime_ = true;
            r.lateLimit_ = swarm::FIRST_MESSAGE_TIME_LIMIT + 30s;
            r.onLateReceiver_ = [](HostileRoom& room, const std::string& address) {
              Link::Options silent;
              silent.read = false;
              room.extraLinks_.push_back(room.OpenLink(address, silent));
            };
          },
  });
  all.push_back(HostileCase{
      .name = "ConnectionsThatNeverHandshake",
      .attack =
          [](HostileRoom& r, Link& l) {
            emptyManifest(r, l);
            const std::string& address = &l == r.toSeeder_.get() ? r.seederAddr_ : r.receiverAddr_;
            std::vector<hostile::Wire> idle;
            for (int i = 0; i < 200; ++i) {
              auto w = hostile::Wire::Dial(address);
              if (w) idle.push_back(std::move(*w));
            }
            EXPECT_EQ(idle.size(), 200u);
            while (!r.Done()) usleep(20'000);
          },
  });
  return all;
}

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostilePeer : public HostileRoom, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostilePeer, HonestTransferSurvives) {
  const HostileCase& c = GetParam();
  if (c.prepare) c.prepare(*this);
  Plan plan;
  plan.read = c.read;
  plan.respond = c.respond;
  ASSERT_NO_FATAL_FAILURE(StartRoom(plan));
  Attack(c.attack);
  ASSERT_NO_FATAL_FAILURE(FinishAndCheck());
  if (c.check) c.check(*this);
}

INSTANTIATE_TEST_SUITE_P(Hostile, HostilePeer, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<HostileCase>& i) { return i.param.name; });

}  // namespace
}  // namespace nubix::testing
