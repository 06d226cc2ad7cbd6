// The decoder of the room's changes, the ask for the full list and the
// refusal: a change it takes is numbered and exactly one join (of a member
// with an id, whose addresses keep the rules) or one departure, and what it
// takes encodes to a text that decodes alike.
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "tcp/join_rules.h"
#include "tcp/room_changes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using namespace nubix::tcp;
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto notice = DecodeReachNotice(body);
  if (!notice || !*notice) return 0;
  const ReachNotice& n = **notice;
  if (n.Type == CHANGE_TYPE) {
    const RoomChange& c = n.Change;
    FUZZ_CHECK(c.Seq >= 1, "a change without a number");
    FUZZ_CHECK(c.Joined.ID.empty() != c.Left.empty(), "a change that is not one join or one departure");
    if (c.Reach) {
      FUZZ_CHECK(c.Reach->ID == c.Joined.ID && c.Reach->Addrs.size() <= MAX_ADVERTISED &&
                     !addressFault(c.Reach->Seen),
                 "a joiner taken beyond the rules");
      for (const auto& a : c.Reach->Addrs)
        FUZZ_CHECK(!a.empty() && !addressFault(a), "an address beyond the rules");
    }
    auto again = DecodeReachNotice(EncodeRoomChange(c));
    FUZZ_CHECK(again && *again && **again == n, "a change that does not encode alike");
  } else if (n.Type == REFUSED_TYPE) {
    auto again = DecodeReachNotice(EncodeRefusal(n.Reason));
    FUZZ_CHECK(again && *again && **again == n, "a refusal that does not encode alike");
  } else {
    FUZZ_CHECK(n.Type == LIST_ASK_TYPE && n.Reason.empty(), "a notice of another type taken");
    auto again = DecodeReachNotice(EncodeListAsk());
    FUZZ_CHECK(again && *again && **again == n, "an ask that does not encode alike");
  }
  return 0;
}
