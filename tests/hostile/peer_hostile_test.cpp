// One table of hostile peers: each row is what a hostile member of the room
// says on its links to a real seeder and a real receiver while they transfer
// honest files; HostileRoom checks the room afterwards. The rows come in
// groups of one theme each (peer_*_rows.cpp), joined here into the table.
#include <gtest/gtest.h>

#include <iterator>

#include "hostile/peer_case.h"

namespace nubix::testing {
namespace {

std::vector<HostileCase> cases() {
  std::vector<HostileCase> all;
  for (auto group : {NameRows, ChunkRows, BlockRows, StreamRows, LoadRows, ConnectionRows, NewsRows}) {
    auto rows = group();
    all.insert(all.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  }
  return all;
}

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
