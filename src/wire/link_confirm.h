#pragma once
// Key confirmation on a link between two members that announced "confirm":
// each side's announcement carries a proof that it holds the link key, bound
// to the handshake that made the key and to the side's role in it, so that a
// proof sent back to its sender (or taken from another link) fails.
//
//   transcript = SHA-256 of len(X) | X | len(XY) | XY   (the two handshake
//                messages, each after its length as 4 bytes big-endian)
//   proof      = HMAC-SHA-256(key, "nubix confirm 1" | 0x00 | role | transcript)
//
// role is 'd' for the side that dialed, 'a' for the side that accepted; the
// proof travels as 64 lowercase hexadecimal digits.

#include <string>
#include <string_view>

namespace nubix::wire {

// The transcript of a handshake from its two messages, in the order sent.
std::string HandshakeTranscript(std::string_view initiatorMessage, std::string_view responderMessage);

// The proof of the side that dialed (`dialer`) or accepted.
std::string ConfirmProof(std::string_view key, std::string_view transcript, bool dialer);

// Whether `proof` is the proof of that side for this key and transcript.
bool ProofHolds(std::string_view key, std::string_view transcript, bool dialer, std::string_view proof);

}  // namespace nubix::wire
