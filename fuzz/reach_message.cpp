// The relay extension's decoders (a join's advertised addresses at the relay,
// a list's members at a member): whatever they take holds at most
// MAX_ADVERTISED valid addresses per member, and encodes to a text that
// decodes alike.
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
  if (auto addrs = DecodeReachJoin(body); addrs && *addrs) {
    FUZZ_CHECK(valid(**addrs), "a join's addresses taken beyond the rules");
    ControlMessage join;
    join.Type = "join";
    auto again = DecodeReachJoin(EncodeReachJoin(join, **addrs));
    FUZZ_CHECK(again && *again && **again == **addrs, "a join's addresses that do not encode alike");
  }
  if (auto members = DecodeReachPeers(body); members && *members) {
    for (const auto& m : **members) {
      FUZZ_CHECK(!m.ID.empty() && valid(m.Addrs) && !addressFault(m.Seen), "a member taken beyond the rules");
    }
    ControlMessage peers;
    peers.Type = "peers";
    auto again = DecodeReachPeers(EncodeReachPeers(peers, **members));
    FUZZ_CHECK(again && *again && **again == **members, "members that do not encode alike");
  }
  return 0;
}
