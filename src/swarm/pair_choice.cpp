#include "swarm/pair_choice.h"

namespace nubix::swarm {

pairChoice ChoosePairLink(bool selfLower, bool newSelfInitiates, bool oldSelfInitiates, bool newForwarded,
                          bool oldForwarded) {
  if (newForwarded != oldForwarded) return newForwarded ? pairChoice::closeNew : pairChoice::closeOld;
  // A link is preferred when its initiator is the lower id.
  const bool newPreferred = newSelfInitiates == selfLower;
  const bool oldPreferred = oldSelfInitiates == selfLower;
  if (newPreferred != oldPreferred) return newPreferred ? pairChoice::closeOld : pairChoice::closeNew;
  return newSelfInitiates ? pairChoice::closeNew : pairChoice::keepBoth;
}

}  // namespace nubix::swarm
