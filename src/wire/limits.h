#pragma once
// Bounds of the wire that keep one peer, however it behaves, from holding a
// connection or memory of this member: a handshake's size and time, a link's
// first message, a file's size in a manifest. Each is far above what any
// honest peer comes near.

#include <chrono>
#include <cstdint>

namespace nubix::wire {

// The largest file size learned from a manifest (4 TiB); negative sizes are
// refused too. A file has at most this size's 4,194,304 chunks.
inline constexpr std::int64_t MAX_FILE_SIZE = std::int64_t{1} << 42;

// A connection must complete its handshake within HANDSHAKE_TIME_LIMIT, and
// a link must deliver its first message (which an honest peer sends at once:
// its announcement, or a plain peer's manifest) within
// FIRST_MESSAGE_TIME_LIMIT; otherwise it is closed.
// Without these, a connection that stays silent holds a file handle for good,
// and a one-time run waits on it for ever. An honest handshake is one
// message each way and a few milliseconds of arithmetic; 10 s leaves room for
// a slow path and for waiting behind a full queue of key exchanges
// (MAX_INBOUND_HANDSHAKES of them, about 7 ms each: under half a second),
// while a connection that never speaks holds its place for 10 s at most.
inline constexpr std::chrono::seconds HANDSHAKE_TIME_LIMIT{10};
inline constexpr std::chrono::seconds FIRST_MESSAGE_TIME_LIMIT{30};

// The largest handshake frame read. An honest handshake message is about
// 1.3 KB (21 members, coordinates of up to 77 digits); a header declaring
// more ends the connection before anything is allocated for its body.
inline constexpr std::uint32_t MAX_HANDSHAKE_FRAME = 8 * 1024;

}  // namespace nubix::wire
