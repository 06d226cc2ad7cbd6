// A stranger who knows a member's address holds its handshake places with
// silent connections, opening a new one as each closes: an honest member's
// dial to it is still answered, whether the stranger comes from another
// address (the places are shared between addresses) or from the honest
// member's own (a connection silent for two seconds gives its place up).
#include "swarm/handshake_places.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "comm/address.h"
#include "hostile/hostile_room.h"
#include "swarm/limits.h"

namespace nubix::testing {
namespace {

using HandshakePlaces = RoomFixture;

struct PlacesCase {
  const char* name;
  std::string from;                // the stranger's source address
  std::chrono::milliseconds pace;  // between its new connections
};

TEST_F(HandshakePlaces, SilentConnectionsDoNotKeepAnHonestDialOut) {
  const PlacesCase cases[] = {
      {"from another address", "127.0.0.2", std::chrono::milliseconds(10)},
      {"from the member's own address", "127.0.0.1", std::chrono::milliseconds(100)},
  };
  MakeFile("seeder", "f.bin", 2 * MiB, 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string code = std::string("places-") + c.from;
    auto seeder = Member("seeder", {"send", "--code", code, "f.bin"});
    ASSERT_TRUE(seeder->WaitFor("seeding f.bin")) << seeder->Stderr();
    auto observer = hostile::RelayMember::Join(relay(), code);
    ASSERT_TRUE(observer);
    auto listed = (*observer)->WaitFor([](const hostile::Members& m) { return m.size() == 1; });
    ASSERT_TRUE(listed);
    const std::string seederPort = comm::SplitHostPort(listed->front().Addr)->port;
    const std::string seederAddr = "127.0.0.1:" + seederPort;

    std::atomic<bool> stop{false};
    std::atomic<int> held{0};
    std::thread stranger([&] {
      std::vector<hostile::Wire> open;
      while (!stop) {
        std::erase_if(open, [](hostile::Wire& w) { return !w.Drain(); });
        if (auto w = hostile::Wire::Dial(seederAddr, 1s, c.from)) open.push_back(std::move(*w));
        held = static_cast<int>(open.size());
        std::this_thread::sleep_for(c.pace);
      }
    });
    // Every place is held, and the first ones have been silent for long.
    auto patience = Patience({seeder->Pid()}, 20s);
    EXPECT_TRUE(patience.Until([&] { return held >= swarm::MAX_INBOUND_HANDSHAKES; })) << held;
    std::this_thread::sleep_for(swarm::SILENT_PLACE_LIMIT);  // the age of a place is what counts

    const std::string dir = std::string("r-") + c.from;
    auto receiver = Member(dir, {"--one-time", code});
    // Its own dial reaches the seeder's listening port (the seeder dials it too).
    EXPECT_TRUE(receiver->WaitFor("connected to peer " + seederAddr + "\n", Process::Stream::err, 10s))
        << receiver->Stderr();
    EXPECT_EQ(receiver->Wait(60s), 0) << receiver->Stderr();
    stop = true;
    stranger.join();
    EXPECT_TRUE(SameContent(root() / "seeder" / "f.bin", root() / dir / "f.bin"));
  }
}

}  // namespace
}  // namespace nubix::testing
