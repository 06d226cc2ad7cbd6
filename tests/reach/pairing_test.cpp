// Every pairing of members across the lab's routers: a seeder and a one-time
// receiver of a small file link directly (a public member, two in one home),
// punched through routers that keep the port or answer with resets and
// through IPv6 firewalls, and, where no dial gets through (routers that map
// ports at random, a relay or a member that speaks only the plain protocol),
// the receiver says why and nothing is transferred.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "reach/reach_lab.h"
#include "support/file_content.h"

namespace nubix::testing {
namespace {

constexpr const char* CODE = "0123-reach-lab-pairing";
constexpr const char* PUNCHED[] = {"punched through to peer ", "accepted a punched link from peer "};
constexpr const char* PLAIN = "NUBIX_WIRE=plain";

enum class Reach { direct, punched, none };
enum class Relay { extended, plain };
enum class Plain { nobody, seeder, receiver };

struct Pairing {
  const char* name;
  const char* seeder;  // "pub" or ROUTER.M
  const char* receiver;
  Reach expect;
  Relay relay = Relay::extended;
  Plain plain = Plain::nobody;  // the member that speaks only the protocol
  // Each home router's WAN delay: dials that routers answer with resets get
  // through only where one crosses the other on the way, which a path of
  // no length (the lab's, on a busy machine) almost never lets happen.
  int wanDelayMs = 0;
  const char* punchedAt = "";  // what a punch line names, where the family matters
};

// ctest names a row by its name alone.
void PrintTo(const Pairing& p, std::ostream* out) { *out << p.name; }

// clang-format off
const Pairing PAIRINGS[] = {
  // name                    seeder       receiver    expect          relay           plain member     delay  punched at
  {"KeepKeep",               "keep1.1",   "keep2.1",  Reach::punched},
  {"ResetReset",             "reset1.1",  "reset2.1", Reach::punched, Relay::extended, Plain::nobody,   10},
  {"RandomFully",            "random1.1", "fully1.1", Reach::none},
  {"V6FirewallV6Firewall",   "v6fw1.1",   "v6fw2.1",  Reach::punched, Relay::extended, Plain::nobody,   0,     " at [2001:db8:"},
  {"PublicKeep",             "pub",       "keep1.1",  Reach::direct},
  {"KeepPublic",             "keep1.1",   "pub",      Reach::direct},
  {"OneHome",                "keep1.1",   "keep1.2",  Reach::direct},
  {"PlainRelayKeepKeep",     "keep1.1",   "keep2.1",  Reach::none,    Relay::plain},
  {"PlainRelayPublicKeep",   "pub",       "keep1.1",  Reach::direct,  Relay::plain},
  {"PlainReceiverKeepKeep",  "keep1.1",   "keep2.1",  Reach::none,    Relay::extended, Plain::receiver},
  {"PlainReceiverPublicKeep","pub",       "keep1.1",  Reach::direct,  Relay::extended, Plain::receiver},
  {"PlainSeederPublicKeep",  "pub",       "keep1.1",  Reach::direct,  Relay::extended, Plain::seeder},
};
// clang-format on

// The relay's environment.
std::vector<std::string> relayEnv(Relay relay) {
  switch (relay) {
    case Relay::plain:
      return {PLAIN};
    case Relay::extended:
      break;
  }
  return {};
}

// The lab a pairing needs: the relay, and each member's router with as many
// hosts as the pairing places behind it.
std::vector<std::string> labHosts(const Pairing& p) {
  std::vector<std::string> hosts{"relay"};
  std::map<std::string, int> homes;
  for (std::string member : {p.seeder, p.receiver}) {
    if (member == "pub") {
      hosts.push_back(member);
    } else {
      auto dot = member.find('.');
      auto& count = homes[member.substr(0, dot)];
      count = std::max(count, std::stoi(member.substr(dot + 1)));
    }
  }
  for (auto& [router, count] : homes) hosts.push_back(router + ":" + std::to_string(count));
  return hosts;
}

std::vector<std::string> memberEnv(bool plain) {
  if (plain) return {PLAIN};
  return {};
}

bool has(const std::string& log, std::string_view text) { return log.find(text) != std::string::npos; }

// The punch lines of a member's log.
std::vector<std::string> punchLines(const std::string& log) {
  std::vector<std::string> lines;
  for (const char* mark : PUNCHED)
    for (auto at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
      lines.push_back(log.substr(at, log.find('\n', at) - at));
  return lines;
}

class PairingTest : public ReachLab, public ::testing::WithParamInterface<Pairing> {};

TEST_P(PairingTest, TransfersWhereADialGetsThrough) {
  const Pairing& p = GetParam();
  const auto hosts = labHosts(p);
  ASSERT_NO_FATAL_FAILURE(Build(hosts));
  for (const auto& host : hosts) {
    if (p.wanDelayMs == 0 || host.find(':') == std::string::npos) continue;
    ASSERT_NO_FATAL_FAILURE(Delay(host.substr(0, host.find(':')), p.wanDelayMs));
  }
  ASSERT_NO_FATAL_FAILURE(StartRelay(relayEnv(p.relay)));
  auto file = MakeFile("seeder", "small.bin", 300'000, 21);
  auto seeder =
      Member("seeder", p.seeder, {"send", "--code", CODE, "small.bin"}, memberEnv(p.plain == Plain::seeder));
  ASSERT_TRUE(seeder->WaitFor("Code is: ", Process::Stream::out)) << seeder->Stderr();
  fs::create_directories(root() / "receiver" / "in");
  auto receiver = Member("receiver", p.receiver, {"--out", "in", "--one-time", CODE},
                         memberEnv(p.plain == Plain::receiver));
  const fs::path received = root() / "receiver" / "in" / "small.bin";

  const bool plainRelay = p.relay == Relay::plain;
  if (p.expect == Reach::none) {
    // A member that sees the relay as plain knows it coordinates nothing.
    const std::string hint =
        std::string("nobody reachable for 30 s: ") +
        (plainRelay || p.plain == Plain::receiver
             ? "members behind home routers link only through a relay that coordinates their dials"
             : "the dials the relay coordinated did not get through");
    EXPECT_TRUE(receiver->WaitFor(hint, Process::Stream::err, 60s)) << receiver->Stderr();
    for (auto* m : {seeder.get(), receiver.get()}) EXPECT_FALSE(has(m->Stderr(), "connected to peer"));
    EXPECT_FALSE(fs::exists(received));
  } else {
    Patience patience({receiver->Pid(), seeder->Pid()}, 60s, std::chrono::minutes(3));
    ASSERT_EQ(receiver->Wait(patience), 0) << "seeder:\n"
                                           << seeder->Stderr() << "receiver:\n"
                                           << receiver->Stderr();
    const std::string log = receiver->Stderr();
    const auto verified = log.find("small.bin complete and verified");
    EXPECT_NE(verified, std::string::npos) << log;
    // Done, the one-time receiver ends at once: a direct dial still under way
    // to the member it punched through to is not waited for.
    if (p.expect == Reach::punched) {
      EXPECT_EQ(log.find("could not dial peer", verified), std::string::npos) << log;
    }
    EXPECT_EQ(ReadFileContent(received), ReadFileContent(file));
    auto punches = punchLines(seeder->Stderr() + receiver->Stderr());
    EXPECT_EQ(!punches.empty(), p.expect == Reach::punched) << seeder->Stderr() << receiver->Stderr();
    for (auto& line : punches) EXPECT_TRUE(has(line, p.punchedAt)) << line;
  }
  // A plain relay, or a plain member, leaves the plain protocol as it is:
  // nobody asks the relay to coordinate.
  if (plainRelay || p.plain != Plain::nobody) {
    for (auto* m : {seeder.get(), receiver.get()})
      EXPECT_FALSE(has(m->Stderr(), "asking the relay to coordinate")) << m->Stderr();
  }
}

INSTANTIATE_TEST_SUITE_P(Lab, PairingTest, ::testing::ValuesIn(PAIRINGS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nubix::testing
