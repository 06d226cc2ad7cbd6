#pragma once
// Bounds that keep one peer, however it behaves, from exhausting this
// client's memory, file handles or output folder. Each is far above what any
// honest use comes near. The others live beside what they bound: the frame
// limit (comm::MAX_MESSAGE_SIZE, 64 MiB), requests queued for serving per link
// (MAX_QUEUED_REQUESTS, link_queues.h), requests outstanding per link
// (REQUEST_WINDOW, requests.h) and chunks announced per link
// (MAX_ANNOUNCED_CHUNKS_PER_LINK, picker.h).

#include <chrono>
#include <cstdint>

namespace nubix::swarm {

// Files one link may make this client learn (and so create in the output
// folder). A peer that announces more has the rest ignored on that link.
inline constexpr int MAX_FILES_PER_LINK = 10'000;

// Files learned from peers in all, over every link: the most a room can make
// this client create in its output folder.
inline constexpr int MAX_RECEIVED_FILES = 20'000;

// The largest file size learned from a manifest (4 TiB); negative sizes are
// refused too. A file has at most this size's 4,194,304 chunks.
inline constexpr std::int64_t MAX_FILE_SIZE = std::int64_t{1} << 42;

// A connection must complete its handshake within this time, and a link must
// deliver its first message (the manifest, which an honest peer sends at
// once) within it too; otherwise it is closed. Without these, a connection
// that stays silent holds a file handle for good, and a one-time run waits on
// it for ever.
inline constexpr std::chrono::seconds HANDSHAKE_TIME_LIMIT{30};
inline constexpr std::chrono::seconds FIRST_MESSAGE_TIME_LIMIT{30};

// A link that holds requests and delivers no chunk for this long, while
// every chunk pending with it is announced by another live link, is cut off
// so that those chunks are asked of the others. Requests are never re-sent on
// a live link, so without this a peer that announces chunks and never serves
// them would hold them for as long as its link lives. A sole source is never
// cut, however slow.
inline constexpr std::chrono::seconds REQUEST_STALL_LIMIT{60};

// Peer connections (dialled or accepted) held at once: at most half of the
// file handles the process may open, and never more than this. Connections
// beyond it are closed as they are accepted, and members beyond it are dialled
// once a connection has ended.
inline constexpr int MAX_PEER_CONNECTIONS = 1024;

}  // namespace nubix::swarm
