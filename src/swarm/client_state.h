#pragma once
// The swarm client's state and operations. Membership (listening, joining,
// dialling, accepting) is in client.cpp; the file exchange over each link in
// exchange.cpp; the choice of what to request from whom in requests.cpp.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "error/error.h"
#include "runtime/spawn.h"
#include "swarm/client.h"
#include "swarm/message.h"
#include "swarm/peer_link.h"
#include "swarm/room_place.h"
#include "swarm/shared_file.h"
#include "swarm/uplink_gate.h"
#include "tcp/control_message.h"

namespace nubix::swarm {

// Requests outstanding per link: as many as the link delivers in
// WINDOW_TIME at its pace, from one up to REQUEST_WINDOW (two until its pace
// is known). A fast link stays busy while the peer reads and seals the
// chunks before them; a slow or shared one holds few, so that the chunks of
// a file spread over every peer that holds them and a request is fresh when
// it is served.
inline constexpr int REQUEST_WINDOW = 8;
inline constexpr std::chrono::milliseconds WINDOW_TIME{250};

// Chunks this client sends at once over all its links (see uplinkGate). A
// send gives its slot back when it ends or after UPLINK_SLOT_TIME, so a peer
// that reads slowly or not at all holds up no other.
inline constexpr int UPLINK_SLOTS = 8;
inline constexpr std::chrono::seconds UPLINK_SLOT_TIME{2};
inline constexpr int UNSENT_LIMIT = 256 * 1024;  // bytes a peer socket holds unsent

// Chunks received and waiting for, or in, their write at once. At the limit
// no link is given new requests until a write ends, so a slow disk holds back
// the transfer instead of piling received chunks up in memory.
inline constexpr int MAX_CHUNKS_WRITING = 32;

// A chunk asked of one link: pending until its chunk arrives from that link
// and has been written.
struct pendingChunk {
  peerLink* link = nullptr;
  bool writing = false;  // taken from the link, being written
};

// A request decided under the lock and sent after it is released.
struct chunkRequest {
  std::shared_ptr<peerLink> link;
  std::string fileId;
  std::int64_t offset;
};

class client : public std::enable_shared_from_this<client> {
 public:
  client(Options opts, std::string selfID);

  asio::awaitable<Result<void>> run();

  // File exchange, also used before the run starts.
  Result<void> addSeedFile(const std::string& path);
  bool allKnownFilesComplete();

 private:
  // Starts one of this client's tasks, on a new strand or on `executor`; the
  // client lives until the task ends.
  void spawn(asio::awaitable<void> task) { spawn(runtime::NewStrand(), std::move(task)); }
  template <class Executor>
  void spawn(const Executor& executor, asio::awaitable<void> task) {
    runtime::Spawn(executor,
                   [self = shared_from_this(), task = std::move(task)]() mutable { return std::move(task); });
  }

  // Membership.
  Result<std::pair<std::shared_ptr<asio::ip::tcp::acceptor>, std::string>> startListener(
      const asio::any_io_executor& executor);
  asio::awaitable<void> acceptLoop(std::shared_ptr<asio::ip::tcp::acceptor> listener);
  asio::awaitable<void> serveAccepted(asio::ip::tcp::socket socket);
  asio::awaitable<void> dialPeer(tcp::PeerInfo member);
  bool settled();
  // A place among the peer connections held at once (dialled or accepted,
  // from the connection to its end); false at the limit.
  bool takeConnectionSlot();
  void releaseConnectionSlot();

  // File exchange over one link.
  asio::awaitable<void> handlePeerLink(std::shared_ptr<peerLink> link, bool dialed);
  void tearDown(const std::shared_ptr<peerLink>& link);
  asio::awaitable<void> sendManifest(std::shared_ptr<peerLink> link);
  asio::awaitable<Result<void>> handleMessage(const std::shared_ptr<peerLink>& link, Message& message);
  asio::awaitable<void> learnFile(peerLink& link, const FileManifestEntry& entry);
  void considerRequests(const std::string& fileId, const std::vector<std::int64_t>& offsets,
                        const std::shared_ptr<peerLink>& link);
  asio::awaitable<void> readFrames(std::shared_ptr<peerLink> link);

  // Serving (serving.cpp).
  asio::awaitable<void> serveRequests(std::shared_ptr<peerLink> link);
  asio::awaitable<Result<outgoingChunk>> serveRequest(const std::shared_ptr<peerLink>& link,
                                                      const ServeRequest& request);
  asio::awaitable<void> releaseLater(std::shared_ptr<uplinkSlot> slot);
  asio::awaitable<void> sendChunks(std::shared_ptr<peerLink> link);
  Result<void> receiveChunk(const std::shared_ptr<peerLink>& link, Message& message);
  asio::awaitable<void> storeChunk(std::string fileId, std::int64_t offset, std::string data);
  void announce(const std::string& fileId, std::int64_t offset);
  asio::awaitable<void> sendHave(std::shared_ptr<peerLink> link, Message have);
  asio::awaitable<void> watchForStall(std::shared_ptr<peerLink> link);
  bool othersHoldPendingOf(const peerLink& link);

  // Request choice (requests.cpp); all under mu_.
  void recordAnnouncement(peerLink& link, const sharedFile& file, const std::vector<std::int64_t>& offsets);
  void forgetAnnouncements(peerLink& link);
  void pickRequests(const std::shared_ptr<peerLink>& link, std::vector<chunkRequest>& out);
  void pickForAllLinks(std::vector<chunkRequest>& out);
  void sendRequests(std::vector<chunkRequest> requests);
  asio::awaitable<void> sendRequestBatch(std::shared_ptr<peerLink> link, std::vector<chunkRequest> batch);

  Options opts_;
  std::string selfID_;

  std::mutex mu_;  // guards everything below up to dialedMu_
  std::unordered_map<std::string, sharedFile> files_;
  std::unordered_map<std::string, std::unordered_map<std::int64_t, pendingChunk>> pending_;
  std::unordered_set<std::shared_ptr<peerLink>> links_;
  // Per file: how many live links announced each chunk.
  std::unordered_map<std::string, std::vector<std::uint32_t>> holders_;
  // Per file: how many live links announced every chunk of it.
  std::unordered_map<std::string, std::uint32_t> seeds_;
  roomPlace place_;  // from the newest member list: the order in which seeds are asked
  // Files being opened for receiving, with the announcements that arrived meanwhile.
  std::unordered_map<std::string, std::vector<std::pair<std::weak_ptr<peerLink>, std::vector<std::int64_t>>>>
      opening_;
  std::unordered_set<std::string> verifyStarted_;  // files whose last chunk this run wrote
  std::minstd_rand rng_{std::random_device{}()};
  int connecting_ = 0;     // dials and accepted connections not yet linked or given up
  int verifying_ = 0;      // completed files whose digest is being checked
  int writing_ = 0;        // received chunks not yet written (see MAX_CHUNKS_WRITING)
  int receivedFiles_ = 0;  // files learned from peers (and so created in the output folder)
  bool receivedLimitReached_ = false;

  std::mutex dialedMu_;
  std::unordered_set<std::string> dialed_;

  uplinkGate uplink_{UPLINK_SLOTS};

  const int connectionLimit_;
  std::atomic<int> peerConnections_{0};
};

}  // namespace nubix::swarm
