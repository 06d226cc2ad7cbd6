// One table of hostile peers: each row is what a hostile member of the room
// says on its links to a real seeder and a real receiver while they transfer
// honest files; HostileRoom checks the room afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <limits>
#include <mutex>
#include <random>
#include <set>

#include "comm/address.h"
#include "comm/comm.h"
#include "hostile/hostile_room.h"
#include "swarm/key_exchange.h"
#include "swarm/limits.h"
#include "swarm/link_confirm.h"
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
// frame, its plaintext, the parser's tables) beside its entries (each with
// room for a tree path); what stays afterwards is what the allocator keeps
// for reuse.
constexpr std::int64_t kBigManifestBound = 640 * 1024;

// Files of the largest size in the row that announces only their last chunks.
constexpr int kHugeFiles = 200;

// A file outside the output folders, among the test's own copies.
fs::path victim(HostileRoom& r) { return r.SeederDir().parent_path() / "pristine" / "victim.bin"; }

// ---- chunk blocks ----
constexpr std::uint32_t kBlock = 256 * 1024;

// The chunk of the bait at `offset` as a member that announced blocks would
// send it (quarters of a chunk).
std::vector<std::string> baitBlocks(std::int64_t offset) {
  std::string data = HostileRoom::ChunkOf(bait(), offset);
  std::vector<std::string> out;
  for (std::uint32_t at = 0; at < data.size(); at += kBlock) {
    out.push_back(HostileRoom::Block(bait().entry.ID, offset, static_cast<std::uint32_t>(data.size()), at,
                                     std::string_view(data).substr(at, kBlock)));
  }
  return out;
}

// The first message the member sent on a link.
std::string firstType(Link& l) {
  l.WaitFor([](const std::vector<Seen>& s) { return !s.empty(); });
  auto seen = l.Received();
  return seen.empty() ? "" : seen.front().message.Type;
}

// On fresh links to the member, each block stream of `streams` (sent after an
// announcement when `announce`, and a manifest offering the bait) must end
// the link.
void streamsEndTheLink(HostileRoom& r, Link& l, bool announce,
                       const std::vector<std::pair<std::string, std::vector<std::string>>>& streams) {
  for (const auto& [name, blocks] : streams) {
    auto another = r.OpenLink(addressOf(r, l));
    if (announce) {
      ASSERT_TRUE(another->SendPlaintext(HostileRoom::Announcement()));
    }
    ASSERT_TRUE(another->Send(HostileRoom::Manifest({bait().entry})));
    for (const auto& b : blocks) {
      if (!another->SendPlaintext(b)) break;  // the member ended the link already
    }
    EXPECT_TRUE(another->WaitForEnd()) << name;
  }
}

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
      named("BackslashesAreOrdinaryCharacters", {{"up\\..\\..\\win-escape.bin", "up\\..\\..\\win-escape.bin"},
                                                 {"..\\..\\win-escape.bin", ""},  // hidden: begins with "."
                                                 {"C:\\Windows\\evil.bin", "C:\\Windows\\evil.bin"}}));
  all.push_back(refusedEntries(
      "UnusableNamesAreNotLearned",
      {entry("", 10), entry(".", 10), entry("..", 10), entry("/", 10), entry("///", 10), entry("a/..", 10),
       entry(std::string("nul\0byte.bin", 12), 10), entry("forged\n[info]\tline.bin", 10),
       entry("\x1b[2Jclear.bin", 10), entry("tab\tname.bin", 10), entry(std::string(300, 'x') + ".bin", 10),
       entry("nubix-marked-files.txt", 10), entry("NUBIX-MARKED-FILES.TXT", 10),
       entry("sub/Nubix-Marked-Files.txt", 10), entry("nubix-marked-files.txt/", 10),
       entry("nubix-mar\u212Aed-files.txt", 10), entry("\uFF4Eubix-marked-\uFB01les.TXT", 10)}));
  // The output folder is often a home folder: hidden names are not received,
  // and the receiver says so once per name.
  all.push_back(refusedEntries("HiddenNamesAreNotReceived", {entry(".bash_profile", 10), entry("x/.ssh", 10),
                                                             entry(".config.json", MiB)}));
  all.back().check = [check = all.back().check](HostileRoom& r) {
    check(r);
    const std::string line =
        "not receiving \".bash_profile\": names beginning with \".\" are not received into the output "
        "folder\n";
    std::string log = r.receiver_->Stderr();
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << "said more than once";
  };
  // A link in the output folder under an incoming name, to a file outside of
  // the size announced, is taken for neither a download to resume nor a place
  // to write: the file is received beside it and the link's target stays.
  all.push_back(named("ALinkAtTheIncomingNameIsNotFollowed", {{"linked.bin", "linked (1).bin"}}));
  all.back().prepare = [prepare = all.back().prepare](HostileRoom& r) {
    prepare(r);
    fs::create_directories(r.ReceiverOut());
    fs::create_directories(victim(r).parent_path());
    std::ofstream(victim(r), std::ios::binary) << std::string(static_cast<size_t>(MiB + 17), '\0');
    fs::create_symlink(victim(r), r.ReceiverOut() / "linked.bin");
  };
  all.back().check = [check = all.back().check](HostileRoom& r) {
    check(r);
    EXPECT_TRUE(fs::is_symlink(r.ReceiverOut() / "linked.bin"));
    EXPECT_TRUE(HostileRoom::AllZero(victim(r))) << "written through the link";
    EXPECT_EQ(fs::file_size(victim(r)), static_cast<std::uintmax_t>(MiB + 17));
  };

  // Tree paths from a peer that announced them: one that climbs out, one
  // that is absolute, and one through a folder of the output folder that is
  // a link to a folder outside. None is received, each is said, and nothing
  // is made outside.
  all.push_back(HostileCase{
      .name = "TreePathsStayInsideTheOutputFolder",
      .attack =
          [](HostileRoom& r, Link& l) {
            if (&l != r.toReceiver_.get()) return;  // the seeder's folder holds no link to go through
            std::vector<FileManifestEntry> entries{entry("up.bin", 10), entry("abs.bin", 11),
                                                   entry("linked.bin", 12)};
            entries[0].Path = "../up.bin";
            entries[1].Path = "/tmp/nubix-hostile-tree-" + pid() + "/abs.bin";
            entries[2].Path = "linked/linked.bin";
            ASSERT_TRUE(l.SendPlaintext(HostileRoom::Announcement()));
            ASSERT_TRUE(l.Send(HostileRoom::Manifest(entries)));
            for (const auto& e : entries) (void)l.Send(HostileRoom::Have(e.ID, 0));
          },
      .check =
          [](HostileRoom& r) {
            EXPECT_EQ(r.ReceivedNames(), (std::vector<std::string>{"honest.bin", "linked", "small.txt"}));
            EXPECT_FALSE(fs::exists(r.ReceiverOut().parent_path() / "up.bin"));
            EXPECT_FALSE(fs::exists("/tmp/nubix-hostile-tree-" + pid()));
            EXPECT_FALSE(fs::exists(victim(r).parent_path() / "linked.bin")) << "made through the link";
            std::string log = r.receiver_->Stderr();
            for (const std::string line :
                 {"not receiving \"../up.bin\" from", "the path holds a \"..\" element",
                  "the path is absolute", "in/linked is a symbolic link, not a folder"})
              EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
          },
      .prepare =
          [](HostileRoom& r) {
            fs::create_directories(r.ReceiverOut());
            fs::create_directories(victim(r).parent_path());
            fs::create_directory_symlink(victim(r).parent_path(), r.ReceiverOut() / "linked");
          },
  });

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

  // ---- chunk blocks ----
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
  // ---- key confirmation and numbered envelopes ----
  all.push_back(HostileCase{
      .name = "AnnouncementsWithoutTheRightProofEndTheLink",
      .attack =
          [](HostileRoom& r, Link& l) {
            ASSERT_TRUE(l.Announce());
            EXPECT_TRUE(l.WaitFor([](const std::vector<Seen>& s) { return FirstManifest(s).has_value(); }))
                << "the right proof was refused: the row tests nothing";
            const std::vector<std::pair<std::string, std::function<Result<void>(Link&)>>> firsts = {
                {"the accepter's proof", [](Link& a) { return a.Announce(a.Proof(false)); }},
                {"a proof of another key and handshake",
                 [](Link& a) {
                   return a.Announce(swarm::ConfirmProof(std::string(32, 'k'), std::string(32, 't'), true));
                 }},
                {"no proof", [](Link& a) { return a.Announce(""); }},
                {"a proof cut short", [](Link& a) { return a.Announce(a.Proof().substr(0, 63)); }},
                {"the member's own announcement sent back",
                 [](Link& a) {
                   a.WaitFor([](const std::vector<Seen>& s) { return !s.empty(); });
                   return a.SendFrame(a.Frames().at(0));
                 }},
            };
            for (const auto& [name, sendFirst] : firsts) {
              auto another = r.OpenLink(addressOf(r, l));
              ASSERT_TRUE(sendFirst(*another)) << name;
              EXPECT_TRUE(another->WaitForEnd()) << name;
              EXPECT_FALSE(FirstManifest(another->Received())) << name << ": a manifest before a proof held";
            }
          },
  });
  all.push_back(HostileCase{
      .name = "ReplayedReorderedOrSkippedEnvelopesEndTheLink",
      .attack =
          [](HostileRoom& r, Link& l) {
            FileManifestEntry quiet = bait().entry;
            quiet.Have.clear();
            const std::string manifest = swarm::EncodeMessage(HostileRoom::Manifest({quiet}));
            const std::string have = swarm::EncodeMessage(HostileRoom::Have(quiet.ID, 0));
            // In order: the "have" after the manifest is taken, so the member asks for the chunk.
            ASSERT_TRUE(l.Announce());
            ASSERT_TRUE(l.SendPlaintext(manifest));
            ASSERT_TRUE(l.SendPlaintext(have));
            EXPECT_TRUE(l.WaitFor([](const std::vector<Seen>& s) {
              for (const auto& m : s)
                if (m.message.Type == "request") return true;
              return false;
            })) << "numbered envelopes in order were refused: the row tests nothing";
            const std::vector<std::pair<std::string, std::vector<int>>> orders = {
                {"replayed", {0, 0}}, {"reordered", {1, 0}}, {"skipped", {0, 2}}};
            for (const auto& [name, order] : orders) {
              auto another = r.OpenLink(addressOf(r, l));
              ASSERT_TRUE(another->Announce());
              std::vector<std::string> sealed;
              for (const auto& text : {manifest, have, have}) sealed.push_back(*another->Seal(text));
              for (int i : order)
                if (!another->SendFrame(sealed[i])) break;  // the member ended the link already
              EXPECT_TRUE(another->WaitForEnd()) << name;
            }
          },
      .check = expectBaitUntouched,
  });
  all.push_back(HostileCase{
      .name = "ReflectedEnvelopesEndTheLink",
      .attack =
          [](HostileRoom&, Link& l) {
            // The member's manifest, its envelope number 0, back as this side's number 0.
            ASSERT_TRUE(l.Announce());
            ASSERT_TRUE(l.WaitFor([](const std::vector<Seen>& s) { return FirstManifest(s).has_value(); }));
            ASSERT_GE(l.Frames().size(), 2u);
            ASSERT_TRUE(l.SendFrame(l.Frames()[1]));
            EXPECT_TRUE(l.WaitForEnd()) << "a frame of the member's own was taken back";
          },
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
            for (int k = 0; k < 200 && HostileRoom::Content(path) != f.content; ++k) usleep(50'000);
            EXPECT_EQ(HostileRoom::Content(path), f.content);
          },
      .prepare =
          [](HostileRoom& r) {
            offered().clear();
            offered().push_back(r.Offer("blocks.bin", 2 * MiB + 99, 900));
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
  // Tables of announced chunks follow what was announced, not the offsets
  // named: the last chunk of each of 200 files of the largest size.
  all.push_back(HostileCase{
      .name = "ManifestOfHugeFilesAnnouncingOnlyTheirLastChunk",
      .attack =
          [](HostileRoom& r, Link& l) {
            std::vector<FileManifestEntry> entries;
            for (int i = 0; i < kHugeFiles; ++i)
              entries.push_back(entry("last-only-" + std::to_string(i), swarm::MAX_FILE_SIZE,
                                      {swarm::MAX_FILE_SIZE - MiB}));
            ASSERT_TRUE(l.Send(HostileRoom::Manifest(std::move(entries))));
            // The room's checks (memory among them) wait for this: every file learned.
            const fs::path dir = &l == r.toSeeder_.get() ? r.SeederDir() : r.ReceiverOut();
            auto learned = [&] {
              int n = 0;
              for (const auto& e : fs::directory_iterator(dir))
                n += e.path().filename().string().rfind("last-only-", 0) == 0;
              return n;
            };
            for (int k = 0; k < 1200 && learned() < kHugeFiles; ++k) usleep(50'000);
            EXPECT_EQ(learned(), kHugeFiles) << "the manifest was not handled at " << dir;
          },
      .check =
          [](HostileRoom& r) {
            auto asked = requests(*r.toReceiver_);
            EXPECT_FALSE(asked.empty()) << "the announcements were not believed: the row tests nothing";
            for (const auto& m : asked) EXPECT_EQ(m.Offset, swarm::MAX_FILE_SIZE - MiB);
          },
      .prepare = [](HostileRoom& r) { r.memoryBoundKiB_ = 64 * 1024; },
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

  // ---- connections before the handshake ----
  all.push_back(HostileCase{
      // 1,100 idle connections, then one more every 5 ms (so that those the
      // member closes at its handshake time limit are replaced at once), until
      // a member has dialled the late receiver. The late receiver's own dial to
      // the seeder meets the flood; it must be made again once the flood is
      // over.
      .name = "IdleConnectionFloodThenMembersDialAgain",
      .attack =
          [](HostileRoom& r, Link& l) {
            emptyManifest(r, l);
            std::vector<hostile::Wire> idle;
            for (int i = 0; i < 1100; ++i) {
              if (auto w = hostile::Wire::Dial(addressOf(r, l))) idle.push_back(std::move(*w));
            }
            // The flood is in place once the member closes a new connection at once.
            for (int i = 0; i < 100; ++i) {
              auto probe = hostile::Wire::Dial(addressOf(r, l));
              ASSERT_TRUE(probe);
              auto closed = probe->ReadFrame(1s);
              if (!closed && closed.error().Kind() == ErrorKind::eof) break;
              idle.push_back(std::move(*probe));
            }
            ++r.floodsUp_;
            // At most 8,000 in all: file handles of this process.
            while (!r.floodOver_ && !r.Done() && idle.size() < 8000) {
              if (auto w = hostile::Wire::Dial(addressOf(r, l))) idle.push_back(std::move(*w));
              usleep(5'000);
            }
            idle.clear();
            while (!r.Done()) usleep(20'000);
          },
      .check =
          [](HostileRoom& r) {
            // The late receiver's link to the seeder's listening port is one it dialled.
            std::string line =
                "connected to peer 127.0.0.1:" + comm::SplitHostPort(r.seederAddr_)->port + "\n";
            EXPECT_TRUE(r.late_->WaitFor(line, Process::Stream::err, 40s)) << r.late_->Stderr();
          },
      .prepare =
          [](HostileRoom& r) {
            r.beforeLate_ = [](HostileRoom& room) {
              for (int i = 0; i < 600 && room.floodsUp_ < 2; ++i) usleep(50'000);
              EXPECT_EQ(room.floodsUp_, 2) << "the floods were not in place";
            };
            r.onLateReceiver_ = [](HostileRoom& room, const std::string&) {
              // A member has dialled the late receiver: its own first dials are done.
              EXPECT_TRUE(room.late_->WaitFor("connected to peer", Process::Stream::err, 30s));
              room.floodOver_ = true;
            };
          },
  });
  all.push_back(HostileCase{
      // Eight connections each open with a frame declaring 64 MiB, and send
      // it whole: each ends at the header, and nothing of the bodies is held.
      .name = "HandshakeFramesDeclaringHugeBodies",
      .attack =
          [](HostileRoom& r, Link& l) {
            emptyManifest(r, l);
            const std::string body(comm::MAX_MESSAGE_SIZE, '{');
            for (int i = 0; i < 8; ++i) {
              auto w = hostile::Wire::Dial(addressOf(r, l));
              ASSERT_TRUE(w);
              ASSERT_TRUE(w->WriteAll(hostile::FrameHeader(comm::MAX_MESSAGE_SIZE)));
              (void)w->WriteAll(body);  // fails once the member has closed the connection
              auto reply = w->ReadFrame();
              ASSERT_FALSE(reply);
              EXPECT_NE(reply.error().Kind(), ErrorKind::timeout) << "connection " << i << " was kept open";
            }
          },
      .check =
          []([[maybe_unused]] HostileRoom& r) {
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's shadow memory counts as resident
            for (auto* p : {r.seeder_.get(), r.receiver_.get()})
              EXPECT_LT(PeakMemoryKiB(p->Pid()), 128 * 1024);
#endif
          },
  });
  all.push_back(HostileCase{
      // 7,500 connections, one after another, each opening a handshake (one
      // message, prepared once) and closing. The member's CPU time over the
      // flood is printed.
      .name = "FloodOfHandshakeOpenings",
      .attack =
          [](HostileRoom& r, Link& l) {
            emptyManifest(r, l);
            auto exchange = swarm::KeyExchange::Create("flood", 0);
            ASSERT_TRUE(exchange);
            const std::string hello = exchange->Message();
            pid_t member = &l == r.toSeeder_.get() ? r.seeder_->Pid() : r.receiver_->Pid();
            auto cpuBefore = CpuTime(member);
            auto start = std::chrono::steady_clock::now();
            constexpr int kOpenings = 7500;
            int opened = 0;
            for (int i = 0; i < kOpenings && !r.Done(); ++i) {
              auto w = hostile::Wire::Dial(addressOf(r, l));
              if (w && w->WriteFrame(hello)) ++opened;
            }
            auto took = std::chrono::steady_clock::now() - start;
            // The member works through what it accepted; its CPU time settles.
            auto cpu = CpuTime(member);
            for (int k = 0; k < 40; ++k) {
              usleep(250'000);
              auto now = CpuTime(member);
              if (now - cpu < 20ms) break;
              cpu = now;
            }
            std::printf("%s: %d handshake openings in %.1f s, %.2f CPU-seconds spent by the member\n",
                        &l == r.toSeeder_.get() ? "seeder" : "receiver", opened,
                        std::chrono::duration<double>(took).count(),
                        std::chrono::duration<double>(CpuTime(member) - cpuBefore).count());
            while (!r.Done()) usleep(20'000);
          },
  });
  all.push_back(HostileCase{
      // The room lists other ids at the seeder's own listening address, in
      // each form that names this machine: the seeder dials none of them.
      .name = "ListEntriesAtTheMembersOwnAddress",
      .attack =
          [](HostileRoom& r, Link& l) {
            emptyManifest(r, l);
            if (&l != r.toSeeder_.get()) return;
            std::string port = comm::SplitHostPort(r.seederAddr_)->port;
            std::vector<std::unique_ptr<hostile::RelayMember>> posers;
            char name[256] = {};
            gethostname(name, sizeof name - 1);  // most often resolves to this machine
            const std::string hosts[] = {"",        "127.0.0.1", "localhost", "[::1]",
                                         "0.0.0.0", "[::]",      "127.0.0.2", name};
            for (const std::string& host : hosts) {
              posers.push_back(r.JoinAt(host + ":" + port));
            }
            ASSERT_TRUE(r.member_->WaitFor([](const hostile::Members& m) { return m.size() >= 10; }));
            while (!r.Done()) usleep(20'000);
          },
      .check =
          [](HostileRoom& r) {
            std::string port = comm::SplitHostPort(r.seederAddr_)->port;
            for (std::string host : {"127.0.0.1", "[::1]"}) {
              EXPECT_EQ(r.seeder_->Stderr().find("connected to peer " + host + ":" + port + "\n"),
                        std::string::npos)
                  << "the seeder linked with itself:\n"
                  << r.seeder_->Stderr();
            }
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
