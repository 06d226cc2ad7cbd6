#pragma once
// Which of two links between one pair of extended members stays: one that
// does not run through the relay's forwarder before one that does, then the
// one whose initiator has the lower member id. Both members come to the same
// choice; of two links with the same initiator, that initiator closes the
// newer one, and the other member leaves both to it.

namespace nubix::swarm {

enum class pairChoice { keepBoth, closeNew, closeOld };

// `selfLower`: this member's id is the lower of the pair; the others say
// which link this side initiated, and which runs through the forwarder.
pairChoice ChoosePairLink(bool selfLower, bool newSelfInitiates, bool oldSelfInitiates,
                          bool newForwarded = false, bool oldForwarded = false);

}  // namespace nubix::swarm
