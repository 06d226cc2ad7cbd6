// Relay control messages ("join", "peers") as the relay and the room client
// decode them. Whatever decodes must encode to a text that decodes to the same
// message; a body the relay takes as a join (validJoin, for bodies of at most
// the join limit it reads at) is a join with a room, an id and a valid address.
#include "tcp/control_message.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "tcp/join_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto m = nubix::tcp::DecodeControlMessage(body);
  if (body.size() <= nubix::tcp::MAX_JOIN_BYTES) {
    auto join = nubix::tcp::validJoin(body);
    FUZZ_CHECK(!join || (m && *join == *m), "a join that does not decode alike");
    FUZZ_CHECK(!join || (join->Type == "join" && !join->Room.empty() && !join->Peer.ID.empty() &&
                         !nubix::tcp::addressFault(join->Peer.Addr)),
               "a join taken without a room, an id or a valid address");
    FUZZ_CHECK(join || !join.error().empty(), "a refused join without a reason");
  }
  if (!m) {
    FUZZ_CHECK(!m.error().Message().empty(), "an error without a text");
    return 0;
  }
  std::string again = nubix::tcp::EncodeControlMessage(*m);
  auto back = nubix::tcp::DecodeControlMessage(again);
  FUZZ_CHECK(back.has_value(), "own encoding refused: %s", back.error().Message().c_str());
  FUZZ_CHECK(*back == *m, "own encoding decodes differently: %s", again.c_str());
  FUZZ_CHECK(nubix::tcp::EncodeControlMessage(*back) == again, "encoding is not stable");
  return 0;
}
