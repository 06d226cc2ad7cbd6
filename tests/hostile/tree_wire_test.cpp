// What a member seeding a folder sends on a link: tree paths only toward a
// peer whose first message announced them, and never with NUBIX_WIRE=plain;
// everything else of the entry is what a plain peer is sent.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>

#include "digests/chunk_tree.h"
#include "hostile/hostile_peer.h"
#include "support/file_content.h"
#include "support/room_fixture.h"
#include "utils/sha256.h"
#include "wire/extension.h"

namespace nubix::testing {
namespace {

using namespace std::chrono_literals;
using TreeWireTest = RoomFixture;

// The root of a file's hash tree ("digests") goes the same way.
TEST_F(TreeWireTest, PathsAndRootsGoOnlyToAPeerThatAnnouncedThem) {
  const std::string announcedWithout = R"({"type":"nubix","nubix":{"version":1,"features":{"blocks":1}}})";
  // A member of the extension sends its manifest once the peer's first
  // message is in (a peer that says nothing gets none); one held to the
  // plain protocol sends it at once and reads no announcement.
  struct Case {
    const char* name;
    std::function<void(hostile::Link&, bool plainSeeder)> first;  // what the peer sends first
    bool paths;                                                   // whether a nubix seeder sends it paths
    bool roots;                                                   // ... and roots
  } cases[] = {
      {"plain manifest first",
       [](hostile::Link& l, bool) {
         ASSERT_TRUE(l.Send({"manifest", {}, "", 0, ""}));
       },
       false, false},
      {"announcement without paths",
       [&](hostile::Link& l, bool) { ASSERT_TRUE(l.SendPlaintext(announcedWithout)); }, false, false},
      {"announcement with paths",
       [](hostile::Link& l, bool plainSeeder) {
         // Proved and numbered toward a member of the extension, which then
         // numbers its own envelopes; a plain member would not.
         if (plainSeeder) {
           ASSERT_TRUE(l.SendPlaintext(wire::EncodeAnnouncement(l.Proof(), "tree")));
         } else {
           ASSERT_TRUE(l.Announce());
         }
       },
       true, true},
  };
  const std::string content = ReadFileContent(MakeFile("seeder/docs/a", "n.txt", 10, 1));
  const digests::Digest leaf = digests::ChunkLeaf(content);  // a file of one chunk: its root
  for (bool plainSeeder : {false, true}) {
    const std::string code = plainSeeder ? "4244-tree-wire-plain" : "4244-tree-wire";
    auto seeder = Member("seeder", {"send", "--code", code, "docs"},
                         {plainSeeder ? "NUBIX_WIRE=plain" : "NUBIX_WIRE="});
    ASSERT_TRUE(seeder->WaitFor("seeding docs/a/n.txt")) << seeder->Stderr();
    auto member = hostile::RelayMember::Join(relay(), code);
    ASSERT_TRUE(member) << member.error().Message();
    auto listed =
        (*member)->WaitFor([](const hostile::Members& m) { return m.size() == 1 && !m[0].Addr.empty(); });
    ASSERT_TRUE(listed);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (plainSeeder ? ", plain seeder" : ""));
      auto link = hostile::Link::Open((*listed)[0].Addr, code);
      ASSERT_TRUE(link) << link.error().Message();
      c.first(**link, plainSeeder);
      ASSERT_TRUE(
          (*link)->WaitFor([](const auto& seen) { return hostile::FirstManifest(seen).has_value(); }));
      auto manifest = *hostile::FirstManifest((*link)->Received());
      ASSERT_EQ(manifest.Files.size(), 1u);
      const auto& entry = manifest.Files[0];
      EXPECT_EQ(entry.Name, "n.txt");
      EXPECT_EQ(entry.ID, utils::SHA256("n.txt:10"));
      EXPECT_EQ(entry.Path, c.paths && !plainSeeder ? "docs/a/n.txt" : "");
      EXPECT_EQ(entry.Root, c.roots && !plainSeeder ? std::string(leaf.begin(), leaf.end()) : "");
    }
    seeder->Signal(SIGTERM);
    seeder->Wait();
  }
}

}  // namespace
}  // namespace nubix::testing
