// A member receiving onto standard output, as a peer sees it: its manifest is
// empty, it announces nothing it receives and answers no request with data,
// even for chunks it has written.
#include <gtest/gtest.h>

#include <atomic>

#include "hostile/hostile_room.h"
#include "support/wait_until.h"
#include "utils/hash_file.h"
#include "utils/sha256.h"

namespace nubix::testing {
namespace {

using StdoutMember = RoomFixture;

TEST_F(StdoutMember, OffersNothing) {
  const std::string code = "stdout-offers-nothing";
  auto r = Member("r", {"--stdout", code});
  auto member = hostile::RelayMember::Join(relay(), code);
  ASSERT_TRUE(member) << member.error().Message();
  auto listed = (*member)->WaitFor([](const hostile::Members& m) { return !m.empty(); });
  ASSERT_TRUE(listed);

  const std::int64_t size = 3 * MiB;
  auto path = MakeFile("source", "f.bin", size, 40);
  OfferedFile f;
  f.content = *HostileRoom::Content(path);
  f.entry.Name = "f.bin";
  f.entry.Size = size;
  f.entry.ID = utils::SHA256("f.bin:" + std::to_string(size));
  f.entry.Hash = *utils::HashFile(path.string(), "xxhash");
  for (std::int64_t o = 0; o < size; o += MiB) f.entry.Have.push_back(o);

  // Chunks 0 and 1 are served at once; the last one only once they are
  // written (and would have been announced) and asked back of the member.
  std::atomic<bool> lastMayGo{false};
  Link::Options options;
  options.watch = {r->Pid()};
  options.respond = [&](Link& l, const wire::Message& m) {
    if (m.Type != "request") return;
    if (m.Offset == 2 * MiB) WaitUntil([&] { return lastMayGo.load(); }, 60s);
    (void)l.Send(HostileRoom::Chunk(m.FileID, m.Offset, HostileRoom::ChunkOf(f, m.Offset)));
  };
  auto link = Link::Open(listed->front().Addr, code, options);
  ASSERT_TRUE(link) << link.error().Message();
  ASSERT_TRUE((*link)->Send(HostileRoom::Manifest({f.entry})));
  r->WaitForText([](std::string_view out) { return out.size() >= static_cast<std::size_t>(2 * MiB); },
                 Process::Stream::out);
  ASSERT_EQ(r->Stdout().size(), static_cast<std::size_t>(2 * MiB)) << r->Stderr();
  // A link that comes now, with two chunks written, is offered nothing either.
  auto later = Link::Open(listed->front().Addr, code, Link::Options{.watch = {r->Pid()}});
  ASSERT_TRUE(later) << later.error().Message();
  // The member's manifest follows the peer's first message; a one-time run
  // waits for the peer's manifest too.
  ASSERT_TRUE((*later)->Send(HostileRoom::Manifest({})));
  ASSERT_TRUE(
      (*later)->WaitFor([](const std::vector<Seen>& s) { return hostile::FirstManifest(s).has_value(); }));
  EXPECT_TRUE(hostile::FirstManifest((*later)->Received())->Files.empty());
  ASSERT_TRUE((*link)->Send(HostileRoom::Request(f.entry.ID, 0)));
  ASSERT_TRUE((*link)->Send(HostileRoom::Request(f.entry.ID, MiB)));
  lastMayGo = true;

  ASSERT_EQ(r->Wait(30s), 0) << r->Stderr();
  r->WaitForStreamsClosed();
  ASSERT_TRUE((*link)->WaitForEnd());  // everything it sent is read
  EXPECT_TRUE(r->Stdout() == f.content);
  auto manifest = hostile::FirstManifest((*link)->Received());
  ASSERT_TRUE(manifest);
  EXPECT_TRUE(manifest->Files.empty());
  for (const Seen& s : (*link)->Received()) {
    EXPECT_NE(s.message.Type, "have");
    EXPECT_NE(s.message.Type, "chunk");
    EXPECT_EQ(s.dataSize, 0u);
  }
}

}  // namespace
}  // namespace nubix::testing
