// The relay extension's decoders (a join's advertised addresses and version
// of changes at the relay, a list's members and number at a member): whatever
// they take holds at most MAX_ADVERTISED valid addresses per member, and
// encodes to a text that decodes alike.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "tcp/join_rules.h"
#include "tcp/reach.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using namespace nubix::tcp;
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto valid = [](const std::vector<std::string>& addrs) {
    if (addrs.size() > MAX_ADVERTISED) return false;
    for (const auto& a : addrs)
      if (a.empty() || addressFault(a)) return false;
    return true;
  };
  if (auto told = DecodeReachJoin(body); told && *told) {
    FUZZ_CHECK(valid((*told)->Addrs), "a join's addresses taken beyond the rules");
    FUZZ_CHECK((*told)->Changes == 0 || (*told)->Changes == CHANGES_VERSION, "changes of an unknown version");
    ControlMessage join;
    join.Type = "join";
    auto again = DecodeReachJoin(EncodeReachJoin(join, (*told)->Addrs));
    FUZZ_CHECK(again && *again && (*again)->Addrs == (*told)->Addrs,
               "a join's addresses that do not encode alike");
  }
  if (auto list = DecodeReachPeers(body); list && *list) {
    for (const auto& m : (*list)->Members) {
      FUZZ_CHECK(!m.ID.empty() && valid(m.Addrs) && !addressFault(m.Seen), "a member taken beyond the rules");
    }
    FUZZ_CHECK(!(*list)->Seq || *(*list)->Seq <= INT64_MAX, "a list number beyond the integers");
    ControlMessage peers;
    peers.Type = "peers";
    auto again = DecodeReachPeers(EncodeReachPeers(peers, (*list)->Members, (*list)->Seq, (*list)->Forwards));
    FUZZ_CHECK(again && *again && **again == **list, "a list that does not encode alike");
  }
  return 0;
}
