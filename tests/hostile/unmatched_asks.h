#pragma once
// Asks of the relay that must not match: the other member did not ask, is in
// another room or speaks only the plain protocol, or the asker names itself
// or nobody of the room. Punch asks and forwarding asks alike.

#include <string>

namespace nubix::testing {

struct UnmatchedAsk {
  std::string name;
  std::string otherRoom;  // the other member's room
  bool otherExtended;
  bool otherAsks;
  std::string asked;  // the id the asker names; empty: the other's
};

inline const UnmatchedAsk UNMATCHED_ASKS[] = {
    {"the other did not ask", "room", true, false, ""},
    {"the other is in another room", "elsewhere", true, true, ""},
    {"the other is a plain member", "room", false, true, ""},
    {"the asker names itself", "room", true, true, "asker"},
    {"the asker names nobody of the room", "room", true, true, "nobody"},
};

}  // namespace nubix::testing
