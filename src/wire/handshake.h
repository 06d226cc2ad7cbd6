#pragma once
// The handshake that opens every peer link: one key exchange on the code
// phrase, one plain JSON message each way, a fresh 32-byte session key for the
// connection. The side that dialed is the initiator and speaks first; the
// responder answers only a message it accepts. The handshake itself confirms
// no key: peers with different code phrases both succeed and hold different
// keys, which shows at the first envelope that fails to open (or, between
// members that announce "confirm", at the proof of link_confirm.h, which the
// transcript is kept for).

#include <asio/awaitable.hpp>
#include <string>

#include "comm/comm.h"
#include "error/error.h"

namespace nubix::wire {

// The session key and the transcript of the handshake (HandshakeTranscript).
struct Session {
  std::string Key;
  std::string Transcript;
};

// Runs the exchange on `c` and returns the session. Errors of Send and
// Receive come back unchanged (a frame over MAX_HANDSHAKE_FRAME is refused at
// its header); a refused message fails with the exchange's error and nothing
// more is written. The arithmetic runs on one thread shared by every
// handshake of the process. Logs nothing and sets no time limit.
asio::awaitable<Result<Session>> handshake(comm::Comm& c, std::string codephrase, bool initiator);

}  // namespace nubix::wire
