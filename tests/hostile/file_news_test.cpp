// Files that reach live links: a member that learns a file after a link's
// manifest tells it on that link at once, when the peer announced "news",
// before any "have" of it, and its root once its copy verified; a plain peer
// gets nothing new. And in a room where a member's only peer learns a file
// after their link began, the member receives it from that peer.
#include "wire/file_news.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>

#include "digests/chunk_tree.h"
#include "hostile/hostile_peer.h"
#include "support/file_content.h"
#include "support/room_fixture.h"
#include "wire/extension.h"

namespace nubix::testing {
namespace {

using namespace std::chrono_literals;
using FileNewsTest = RoomFixture;
using hostile::Seen;

constexpr std::int64_t MiB = 1 << 20;
constexpr std::int64_t kSize = 3 * MiB + 1234;

std::string rootOf(const std::string& content) {
  std::vector<digests::Digest> leaves;
  for (std::size_t at = 0; at < content.size(); at += MiB)
    leaves.push_back(digests::ChunkLeaf(content.substr(at, MiB)));
  const digests::Digest root = digests::chunkTree(std::move(leaves)).Root();
  return std::string(root.begin(), root.end());
}

// The positions of the news of `fileId` a link received, in order.
std::vector<std::size_t> newsOf(const std::vector<Seen>& seen, const std::string& fileId) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const auto& m = seen[i].message;
    if (m.Type == wire::TypeFileNews && m.Files.size() == 1 && m.Files[0].ID == fileId) at.push_back(i);
  }
  return at;
}

std::size_t havesOf(const std::vector<Seen>& seen, const std::string& fileId) {
  return std::count_if(seen.begin(), seen.end(), [&](const Seen& s) {
    return s.message.Type == wire::TypeHave && s.message.FileID == fileId;
  });
}

// A member with two links made before it knows any file, one of a peer that
// announced the extension and one of a plain peer, learns a file from a
// seeder that joins later.
TEST_F(FileNewsTest, GoesOnlyToAPeerThatAnnouncedItAheadOfItsHaves) {
  const std::string content = ReadFileContent(MakeFile("seeder", "late.bin", kSize, 5));
  const std::int64_t chunks = (kSize + MiB - 1) / MiB;
  for (bool plainMember : {false, true}) {
    SCOPED_TRACE(plainMember ? "plain member" : "member of the extension");
    const std::string code = plainMember ? "4245-news-plain" : "4245-news";
    const std::string out = plainMember ? "member-plain" : "member";
    auto member = Member(out, {"--debug", code}, {plainMember ? "NUBIX_WIRE=plain" : "NUBIX_WIRE="});
    auto watcher = hostile::RelayMember::Join(relay(), code);
    ASSERT_TRUE(watcher) << watcher.error().Message();
    auto listed =
        (*watcher)->WaitFor([](const hostile::Members& m) { return m.size() == 1 && !m[0].Addr.empty(); });
    ASSERT_TRUE(listed);
    const std::string address = (*listed)[0].Addr;
    auto extended = hostile::Link::Open(address, code);
    auto plain = hostile::Link::Open(address, code);
    ASSERT_TRUE(extended && plain);
    if (plainMember) {
      ASSERT_TRUE((*extended)->SendPlaintext(wire::EncodeAnnouncement((*extended)->Proof(), "news")));
    } else {
      ASSERT_TRUE((*extended)->Announce());
    }
    ASSERT_TRUE((*plain)->Send({"manifest", {}, "", 0, ""}));
    for (auto* l : {extended->get(), plain->get()})
      ASSERT_TRUE(l->WaitFor([](const auto& seen) { return hostile::FirstManifest(seen).has_value(); }));

    auto seeder = Member("seeder", {"send", "--code", code, "late.bin"});
    ASSERT_TRUE(member->WaitFor("late.bin complete and verified", Process::Stream::err, 60s))
        << member->Stderr();
    // A plain link gets what it got before: a "have" of every chunk, and no news.
    std::string fileId;
    ASSERT_TRUE((*plain)->WaitFor([&](const std::vector<Seen>& seen) {
      for (const auto& s : seen)
        if (s.message.Type == wire::TypeHave) fileId = s.message.FileID;
      return !fileId.empty() && havesOf(seen, fileId) >= static_cast<std::size_t>(chunks);
    }));
    if (plainMember) {
      ASSERT_TRUE((*extended)->WaitFor(
          [&](const auto& seen) { return havesOf(seen, fileId) >= static_cast<std::size_t>(chunks); }));
      EXPECT_TRUE(newsOf((*extended)->Received(), fileId).empty());
    } else {
      // The news comes first, then the "have"s; once the copy verified, its
      // root follows.
      ASSERT_TRUE((*extended)->WaitFor([&](const auto& seen) { return newsOf(seen, fileId).size() >= 2; }))
          << member->Stderr();
      const auto seen = (*extended)->Received();
      const auto news = newsOf(seen, fileId);
      const auto& first = seen[news[0]].message.Files[0];
      EXPECT_EQ(first.Name, "late.bin");
      EXPECT_EQ(first.Size, kSize);
      EXPECT_EQ(first.Root, "");
      for (std::size_t i = 0; i < news[0]; ++i) EXPECT_NE(seen[i].message.FileID, fileId) << i;
      const auto& rooted = seen[news.back()].message.Files[0];
      EXPECT_EQ(rooted.Root, rootOf(content));
      EXPECT_EQ(rooted.Have.size(), static_cast<std::size_t>(chunks));
      // Every chunk is told: in the entry or by a "have".
      std::set<std::int64_t> told(first.Have.begin(), first.Have.end());
      for (const auto& s : seen)
        if (s.message.Type == wire::TypeHave && s.message.FileID == fileId) told.insert(s.message.Offset);
      EXPECT_EQ(told.size(), static_cast<std::size_t>(chunks));
    }
    EXPECT_TRUE(newsOf((*plain)->Received(), fileId).empty());
    seeder->Signal(SIGTERM);
    seeder->Wait();
    member->Signal(SIGTERM);
    member->Wait();
  }
}

// Lets the test's network open connections to the relay and to `port`
// only: a dial to any other listener meets a reset. Removed when it ends.
class OnlyListener {
 public:
  OnlyListener(int relayPort, int port) {
    const std::string rules =
        "table inet file_news {\n chain input {\n  type filter hook input priority 0;\n"
        "  tcp flags & (syn|ack) == syn tcp dport != { " +
        std::to_string(relayPort) + ", " + std::to_string(port) + " } reject with tcp reset\n }\n}\n";
    auto r = RunProcess({kNft, "-f", "-"}, {.input = rules});
    EXPECT_EQ(r.status, 0) << r.err;
  }
  ~OnlyListener() { RunProcess({kNft, "delete", "table", "inet", "file_news"}); }

 private:
  static constexpr const char* kNft = "/usr/sbin/nft";  // installed by the setup script
};

int portOf(const std::string& address) { return std::stoi(address.substr(address.rfind(':') + 1)); }

// The peers of the "connected to peer ADDRESS" lines of a log.
std::vector<std::string> linkedPeers(const std::string& log) {
  const std::string said = "connected to peer ";
  std::vector<std::string> peers;
  for (auto at = log.find(said); at != std::string::npos; at = log.find(said, at + 1)) {
    const auto start = at + said.size();
    peers.push_back(log.substr(start, log.find('\n', start) - start));
  }
  return peers;
}

// A seeder S, a member A linked to S and to B, and B, which cannot reach S
// nor S it: B linked to A before A learned the file, and learns it from A's
// news at once (a plain B learns it only at its next link, which never comes
// while the link lives).
TEST_F(FileNewsTest, AMemberWhosePeerLearnsAFileLaterReceivesIt) {
  for (bool plainB : {false, true}) {
    SCOPED_TRACE(plainB ? "plain B" : "B of the extension");
    const std::string code = plainB ? "4246-news-room-plain" : "4246-news-room";
    const std::string tag = plainB ? "-plain" : "";
    MakeFile("s" + tag, "f.bin", kSize, 9);
    auto a = Member("a" + tag, {"--debug", code});
    std::string aAddress;
    {
      auto watcher = hostile::RelayMember::Join(relay(), code);
      ASSERT_TRUE(watcher) << watcher.error().Message();
      auto listed =
          (*watcher)->WaitFor([](const hostile::Members& m) { return m.size() == 1 && !m[0].Addr.empty(); });
      ASSERT_TRUE(listed);
      aAddress = (*listed)[0].Addr;
    }
    OnlyListener onlyA(portOf(relay()), portOf(aAddress));
    auto b = Member("b" + tag, {"--debug", code}, {plainB ? "NUBIX_WIRE=plain" : "NUBIX_WIRE="});
    ASSERT_TRUE(b->WaitFor("connected to peer")) << b->Stderr();
    auto s = Member("s" + tag, {"send", "--code", code, "f.bin"});
    ASSERT_TRUE(a->WaitFor("new file in room: f.bin")) << a->Stderr();
    const auto aLearned = std::chrono::steady_clock::now();
    if (plainB) {
      ASSERT_TRUE(a->WaitFor("f.bin complete and verified", Process::Stream::err, 60s)) << a->Stderr();
      EXPECT_FALSE(b->WaitFor("new file in room", Process::Stream::err, 3s)) << b->Stderr();
    } else {
      ASSERT_TRUE(b->WaitFor("new file in room: f.bin")) << b->Stderr();
      const auto bLearned = std::chrono::steady_clock::now();
      ASSERT_TRUE(a->WaitFor("f.bin complete and verified", Process::Stream::err, 60s)) << a->Stderr();
      const auto aVerified = std::chrono::steady_clock::now();
      ASSERT_TRUE(b->WaitFor("f.bin complete and verified", Process::Stream::err, 60s)) << b->Stderr();
      const auto bVerified = std::chrono::steady_clock::now();
      EXPECT_TRUE(SameContent(root() / ("s" + tag) / "f.bin", root() / ("b" + tag) / "f.bin"));
      using std::chrono::duration_cast, std::chrono::milliseconds;
      std::printf("B learned the file %lld ms after A, and verified it %lld ms after A\n",
                  static_cast<long long>(duration_cast<milliseconds>(bLearned - aLearned).count()),
                  static_cast<long long>(duration_cast<milliseconds>(bVerified - aVerified).count()));
    }
    // B's links are to A, which it dialled: it never reached S, nor S it.
    const auto peers = linkedPeers(b->Stderr());
    EXPECT_FALSE(peers.empty());
    for (const auto& peer : peers) EXPECT_EQ(portOf(peer), portOf(aAddress)) << peer;
    for (auto* p : {s.get(), b.get(), a.get()}) {
      p->Signal(SIGTERM);
      p->Wait();
    }
  }
}

}  // namespace
}  // namespace nubix::testing
