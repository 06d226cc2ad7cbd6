#pragma once
// Bounds that keep one peer, however it behaves, from exhausting this
// client's memory, file handles or output folder. Each is far above what any
// honest use comes near. The others live beside what they bound: the frame
// limit (comm::MAX_MESSAGE_SIZE, 64 MiB), the handshake's and a link's first
// message's (wire/limits.h), requests queued for serving per link
// (MAX_QUEUED_REQUESTS, link_queues.h), requests outstanding per link
// (REQUEST_WINDOW, picker/requests.h) and chunks announced per link
// (MAX_ANNOUNCED_CHUNKS_PER_LINK, picker/picker.h).

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace nubix::swarm {

// Files one link may make this client learn (and so create in the output
// folder). A peer that announces more has the rest ignored on that link.
inline constexpr int MAX_FILES_PER_LINK = 10'000;

// Files learned from peers in all, over every link: the most a room can make
// this client create in its output folder (the folders of their tree paths
// have a budget of their own, store::MAX_RECEIVED_FOLDERS).
inline constexpr int MAX_RECEIVED_FILES = 20'000;

// Claims one received file is fetched against, one after another: a copy
// that fails its check, or one that verified while another claim is made,
// moves the fetch to the next. Each kept copy takes the file's size on disk.
inline constexpr std::size_t MAX_CLAIMS_PER_FILE = 4;

// The leaves and trees of received files held at once, whatever the room
// announces: 192 files of 4 GiB, or one of 768 GiB; a file whose tree is
// larger is received with the whole-file check alone. With the answers
// under way (MAX_LEAVES_IN_FLIGHT, about 2.7 MiB of text a full range)
// they stay below 64 MiB. Trees of received files that verified count while
// they are held to be served; seeded files' trees are not counted here.
inline constexpr std::int64_t MAX_LEAF_BYTES = std::int64_t{48} << 20;

// Leaves asked for and not yet answered, over every file: four full ranges
// (wire::MAX_LEAF_RANGE), so that four files of 64 GiB or more fetch their
// leaves at once, and many more small ones. A file that finds no room in
// this or in MAX_LEAF_BYTES waits for its turn.
inline constexpr std::int64_t MAX_LEAVES_IN_FLIGHT = 4 * 65536;

// A file whose leaves are in and that has had no chunk written for this long
// gives its tree up to a file waiting for room, and is checked by its
// whole-file digest alone from then on: a member that announces files and
// never serves them cannot hold the leaf memory that others need.
inline constexpr std::chrono::seconds LEAF_IDLE_LIMIT{10};

// A file that has waited this long for its turn is fetched with the
// whole-file check alone: until its leaves are in, no member of the
// "digests" feature is asked for its chunks, so a longer wait would hold the
// transfer up for more than a wait for idle trees (LEAF_IDLE_LIMIT) and a
// fetch of leaves take.
inline constexpr std::chrono::seconds LEAF_TURN_WAIT{30};

// Accepted connections still in their handshake, held at once: a budget of
// their own, apart from the peer connections below, so that connections that
// never authenticate cannot take the places of links. One beyond it is closed
// as it is accepted; an honest member whose dial was refused dials again
// (DIAL_RETRY_FIRST). 64: each member dials this one once at a time, so 64
// members joining in the same instant fit, and a full queue of their key
// exchanges still ends well within HANDSHAKE_TIME_LIMIT. There is no limit
// per source address: members behind one address (a NAT, a test namespace)
// cannot be told from one source opening many connections, and any such
// limit would refuse them as the budget does.
inline constexpr int MAX_INBOUND_HANDSHAKES = 64;

// A member still in the room's list whose dial failed or was refused, or
// whose link ended, is dialled again after DIAL_RETRY_FIRST, the wait doubling
// with each further attempt up to DIAL_RETRY_MOST.
inline constexpr std::chrono::seconds DIAL_RETRY_FIRST{1};
inline constexpr std::chrono::seconds DIAL_RETRY_MOST{30};

// A link that holds requests and delivers no chunk for this long, while
// every chunk pending with it is announced by another live link, is cut off
// so that those chunks are asked of the others. Requests are never re-sent on
// a live link, so without this a peer that announces chunks and never serves
// them would hold them for as long as its link lives. A sole source is never
// cut, however slow.
inline constexpr std::chrono::seconds REQUEST_STALL_LIMIT{60};

// Peer connections (dialled, or accepted and authenticated) held at once: at
// most half of the file handles the process may open, and never more than
// this. An accepted connection beyond it is closed once its handshake is done,
// and a member beyond it is dialled again later (DIAL_RETRY_FIRST).
inline constexpr int MAX_PEER_CONNECTIONS = 1024;

}  // namespace nubix::swarm
