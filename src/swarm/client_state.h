#pragma once
// The swarm client's state and operations, grouped by the file that defines
// them: the run (client.cpp), membership (membership.cpp), the life of one
// link (link.cpp), seeding (seeding.cpp), receiving (receiving.cpp), serving
// (serving.cpp) and the calls into the request choice (picking.cpp).

#include <algorithm>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "comm/comm.h"
#include "comm/watchdog.h"
#include "digests/chunk_tree.h"
#include "error/error.h"
#include "picker/copy_audit.h"
#include "picker/picker.h"
#include "picker/requests.h"
#include "picker/room_place.h"
#include "runtime/mailbox.h"
#include "runtime/spawn.h"
#include "store/folder_budget.h"
#include "swarm/chunk_request.h"
#include "swarm/client.h"
#include "swarm/handshake_places.h"
#include "swarm/interruption.h"
#include "swarm/leaf_turns.h"
#include "swarm/limits.h"
#include "swarm/link_record.h"
#include "swarm/peer_link.h"
#include "swarm/shared_file.h"
#include "swarm/uplink_gate.h"
#include "tcp/control_message.h"
#include "tcp/room_client.h"
#include "wire/leaf_messages.h"
#include "wire/message.h"

namespace nubix::swarm {

// Chunks this client sends at once over all its links (see uplinkGate). A
// send gives its slot back when it ends or after UPLINK_SLOT_TIME, so a peer
// that reads slowly or not at all holds up no other.
inline constexpr int UPLINK_SLOTS = 8;
inline constexpr std::chrono::seconds UPLINK_SLOT_TIME{2};
inline constexpr int UNSENT_LIMIT = 256 * 1024;  // bytes a peer socket holds unsent

// Chunks of a file received onto standard output asked for at once, from the
// first one not yet written: what waits in memory ahead of the written
// prefix stays below this many chunks (32 MiB).
inline constexpr std::int64_t STREAM_WINDOW = 32;

// A member whose relay connection ended, or whose join the relay refused,
// joins again after REJOIN_WAIT_FIRST, the wait doubling after each try that
// brought no list, up to REJOIN_WAIT_MOST.
inline constexpr std::chrono::seconds REJOIN_WAIT_FIRST{1};
inline constexpr std::chrono::seconds REJOIN_WAIT_MOST{30};

// A dial of an extended member that has not connected within PUNCH_ASK_AFTER
// asks the relay to coordinate a simultaneous open; at the relay's signal,
// each target is dialled for at most PUNCH_ATTEMPT_LIMIT at a time, again
// after PUNCH_RETRY_LEAST to PUNCH_RETRY_MOST, until PUNCH_TIME has passed.
inline constexpr std::chrono::seconds PUNCH_ASK_AFTER{1};
inline constexpr std::chrono::seconds PUNCH_TIME{10};
inline constexpr std::chrono::seconds PUNCH_ATTEMPT_LIMIT{1};
inline constexpr std::chrono::milliseconds PUNCH_RETRY_LEAST{200};
inline constexpr std::chrono::milliseconds PUNCH_RETRY_MOST{1000};
// A dial that failed within PUNCH_QUICK_FAILURE met a reset on the way (a
// router that answers unsolicited traffic so): it is dialled again after one
// to three times as long as it took, at least PUNCH_RESET_RETRY_LEAST to
// PUNCH_RESET_RETRY_MOST, since only a dial that leaves while the other
// side's is still on the way gets through such routers.
inline constexpr std::chrono::milliseconds PUNCH_QUICK_FAILURE{100};
inline constexpr std::chrono::milliseconds PUNCH_RESET_RETRY_LEAST{5};
inline constexpr std::chrono::milliseconds PUNCH_RESET_RETRY_MOST{15};

// A punch that has not linked within FORWARD_ASK_AFTER of the relay's signal
// asks a relay that forwards links to forward one (the punch goes on, and a
// punched link that follows takes the forwarded one's place: pair_choice.h);
// the connection to the relay that carries it is dialled within
// FORWARD_DIAL_LIMIT.
inline constexpr std::chrono::seconds FORWARD_ASK_AFTER{2};
inline constexpr std::chrono::seconds FORWARD_DIAL_LIMIT{5};

// The room's newest member list, and the id under which this client is in it.
struct roomList {
  std::string selfID;
  std::vector<tcp::PeerInfo> members;
  // What a nubix relay told of the room's extended members; nothing from a
  // plain relay.
  std::optional<std::vector<tcp::ReachMember>> reach;
  bool relayForwards = false;  // the relay said it forwards links
};

// How a connection came about: this client dialled a member, or accepted
// it. The dialler starts the handshake, but on a link that follows a relay's
// signal (`punched`: both sides dialled, and either may have accepted) the
// member of the lower id does, on both sides alike; so too on a link the
// relay forwards (`forwarded`: both sides dialled the relay).
struct linkRole {
  bool dialed = false;
  std::string member;  // the member's id: the dialled one, or the one a punch reached
  bool punched = false;
  bool forwarded = false;
  bool initiates = false;   // this side starts the handshake
  std::uint64_t place = 0;  // of an accepted connection: its handshake place
};

class client : public std::enable_shared_from_this<client> {
 public:
  // `receives`: files learned from others are received (else only seeded).
  client(Options opts, std::string selfID, bool receives);

  asio::awaitable<Result<void>> run();

  // Registers a file to seed, or every regular file below a folder, before
  // the run starts (seeding.cpp).
  Result<void> addSeedFile(const std::string& path);
  // The one-time question: is everything known complete? (client.cpp)
  bool allKnownFilesComplete();

  // The run a signal may interrupt (interruption.cpp): made known to the
  // process's ending, which asks it what is still incomplete.
  static void registerRunning(const std::shared_ptr<client>& c);
  std::optional<unfinishedRun> unfinished();

 private:
  // Starts one of this client's tasks, on a new strand or on `executor`; the
  // client lives until the task ends.
  void spawn(asio::awaitable<void> task) { spawn(runtime::NewStrand(), std::move(task)); }
  template <class Executor>
  void spawn(const Executor& executor, asio::awaitable<void> task) {
    runtime::Spawn(executor,
                   [self = shared_from_this(), task = std::move(task)]() mutable { return std::move(task); });
  }

  // The run's end (client.cpp).
  bool settled();
  // A dial of the member starts, or ends linked or given up.
  void connectingStarted(const std::string& member);
  void connectingEnded(const std::string& member);
  // The run's result once it is to end now: an error that ends any run (a
  // full disk) once no write is in flight, or, with the one-time option, everything known complete and
  // settled, failing when a file failed verification.
  std::optional<Result<void>> runEnd();
  // Ends the run with `error` as soon as the writes in flight have ended.
  void endRun(Error error);

  // The membership at the relay (room_session.cpp): follows the member lists
  // into memberLists_ and joins again whenever the relay connection ends,
  // until leaveRelay (the run's end) closes the connection it holds.
  asio::awaitable<void> followRoom(tcp::RoomMembership membership, tcp::PeerInfo self, std::string room,
                                   tcp::JoinOptions options);
  void keepRelay(std::shared_ptr<comm::Comm> relay);
  // Sends a message of the relay extension on the current relay connection, if any.
  asio::awaitable<void> tellRelay(std::string message);
  // How this client joins: with the relay extension, advertising its
  // addresses, unless NUBIX_WIRE=plain.
  tcp::JoinOptions joinOptions(const std::string& advertised);
  void leaveRelay();
  bool leaving();

  // Seeding (seeding.cpp): one file at `path`, named `name`, with its path in
  // a seeded tree (or none), giving the name it is offered under; and that
  // name (under mu_).
  Result<std::string> seedFile(const std::string& path, const std::string& name, std::int64_t size,
                               const std::string& treePath);
  std::string seedName(const std::string& name, std::int64_t size, const std::string& digest,
                       const std::string& treePath) const;

  // Membership (membership.cpp).
  Result<std::pair<std::shared_ptr<asio::ip::tcp::acceptor>, std::string>> startListener(
      const asio::any_io_executor& executor);
  asio::awaitable<void> acceptLoop(std::shared_ptr<asio::ip::tcp::acceptor> listener);
  void dialMembers(const roomList& list);
  // Dials a member unless it has left the list; at the connection limit it
  // is dialled again later.
  void startDial(const std::string& id);
  asio::awaitable<void> dialPeer(tcp::PeerInfo member, std::vector<std::string> addrs);
  // Runs the link of a dialled connection on the io thread of its socket.
  asio::awaitable<void> runDialled(asio::ip::tcp::socket socket, linkRole role);
  // A peer connection on `socket`, which keeps little unsent (UNSENT_LIMIT).
  static std::shared_ptr<comm::Comm> peerConnection(asio::ip::tcp::socket socket);
  // The member's dial or link has ended: it is dialled again after a wait
  // while it stays in the list.
  void dialEnded(const std::string& id);
  // Dials the member again after `wait` unless it is forgotten meanwhile (under dialedMu_).
  struct memberDial;
  void redialLater(memberDial& d, const std::string& id, std::chrono::steady_clock::duration wait);
  // Whether an address from the list is this client's own listening address.
  bool isOwnAddress(const std::string& address) const;
  // A place among the peer connections held at once (dialled from the dial,
  // accepted from the end of the handshake, to the link's end); false at the
  // limit.
  bool takeConnectionSlot();
  void releaseConnectionSlot();
  // A connection that ended before it became a link.
  void givenUp(const linkRole& role);
  // After a successful handshake: whether the connection may become a link
  // (an accepted one leaves the handshake budget for a connection slot).
  bool admitted(const linkRole& role);
  // A link that has ended.
  void linkEnded(const linkRole& role);

  // A simultaneous open at the relay's signal (punching.cpp). A dial of an
  // extended member that has not connected within PUNCH_ASK_AFTER, or failed
  // before, asks the relay to coordinate; at the relay's signal both dial
  // each other's observed endpoint (and advertised IPv6 addresses) from the
  // listening port until one connects or PUNCH_TIME has passed.
  asio::awaitable<void> askPunchAfter(std::string id, std::shared_ptr<std::atomic<bool>> pending);
  void askPunch(const std::string& id);
  void punchSignalled(const std::string& id);
  asio::awaitable<void> punchTarget(std::string id, std::string target,
                                    std::chrono::steady_clock::time_point until);
  // The role of an accepted connection: a punched one when it comes from an
  // endpoint being punched to (whose initiator is then the lower id).
  linkRole acceptedRole(const asio::ip::tcp::socket& socket);
  // The role's handshake initiator for a punched link, by id order.
  bool initiatesWith(const std::string& member);
  // A punched (or forwarded) connection or link has ended.
  void punchEnded(const std::string& id, bool forwarded = false);

  // A link forwarded by the relay (forwarding.cpp), the last resort: a punch
  // that has not linked within FORWARD_ASK_AFTER of the signal asks a relay
  // that forwards; with the token of its answer this client opens a
  // connection to the relay, and the link runs on it.
  asio::awaitable<void> askForwardAfter(std::string id);
  void forwardGranted(const std::string& id, const std::string& token);
  asio::awaitable<void> forwardLink(std::string id, std::string token);
  // Notes a link to a known member once its handshake holds: false when it
  // is to close at once, a link of the pair being kept instead (pair_links.cpp).
  bool keepPairLink(const linkRole& role, const std::shared_ptr<comm::Comm>& conn);
  void pairLinkEnded(const linkRole& role, const comm::Comm* conn);

  // The life of one link (link.cpp): handshake, registration, its tasks,
  // dispatch of its messages, the watch on its requests and its teardown.
  asio::awaitable<void> linkUp(std::shared_ptr<comm::Comm> conn, linkRole role);
  asio::awaitable<void> handlePeerLink(std::shared_ptr<peerLink> link, bool dialed);
  asio::awaitable<void> readFrames(std::shared_ptr<peerLink> link);
  asio::awaitable<Result<void>> handleMessage(const std::shared_ptr<peerLink>& link, wire::Message& message);
  asio::awaitable<void> sendManifest(std::shared_ptr<peerLink> link);
  comm::Watchdog watchForStall(std::shared_ptr<peerLink> link);
  void tearDown(const std::shared_ptr<peerLink>& link);
  // The file table's record of a link (under mu_): none once it has ended.
  linkRecord* recordOf(const peerLink& link);

  // Learning files (learning.cpp); receiving (receiving.cpp): taking, writing
  // and verifying chunks, announcing them, and sending the requests the
  // choice picks.
  asio::awaitable<void> learnFile(const std::shared_ptr<peerLink>& link,
                                  const wire::FileManifestEntry& entry);
  std::optional<store::treePlace> placeOf(peerLink& link, const wire::FileManifestEntry& entry);
  struct fileToOpen {
    store::treePlace place;
    std::string name;      // the path in a tree, else the name
    std::string treePath;  // empty when received flat
  };
  // Chunks links announced of a file while it was being opened.
  using announcementsWaiting = std::vector<std::pair<std::weak_ptr<peerLink>, std::vector<std::int64_t>>>;
  // What links told of a file while it was being opened: the chunks they
  // announced, and which of them gave the root it is learned with.
  struct openingFile {
    announcementsWaiting announced;
    std::vector<std::weak_ptr<peerLink>> rootHolders;
  };
  // A request for leaves and the link to send it on.
  using leafAsk = std::pair<std::shared_ptr<peerLink>, wire::leafMessage>;
  // The news of a file for each link it goes to (file_news.cpp).
  using fileNews = std::vector<std::pair<std::shared_ptr<peerLink>, wire::FileManifestEntry>>;
  struct openedFile {
    announcementsWaiting waiting;
    std::optional<leafAsk> askLeaves;
    fileNews news;
  };
  std::optional<fileToOpen> admitFile(const std::shared_ptr<peerLink>& link,
                                      const wire::FileManifestEntry& entry);
  openedFile registerOpened(const std::shared_ptr<peerLink>& from, const wire::FileManifestEntry& entry,
                            const fileToOpen& admitted, const store::OpenedStore* opened);
  void reportOpened(const std::string& fileId, const std::string& name, const store::OpenedStore& opened);
  // A file that does not fit in the output folder (unfitting.cpp): said once,
  // never started, and a one-time run ends naming it once the rest is done.
  void refuseUnfitting(const std::string& fileId, const Error& error);
  asio::awaitable<void> considerRequests(const std::string& fileId, const std::vector<std::int64_t>& offsets,
                                         std::shared_ptr<peerLink> link);
  Result<void> receiveChunk(const std::shared_ptr<peerLink>& link, wire::Message& message);
  asio::awaitable<void> storeChunk(std::string fileId, std::int64_t offset, std::string data,
                                   std::shared_ptr<peerLink> from);
  asio::awaitable<void> verify(sharedFile file);
  void announce(const std::string& fileId, std::int64_t offset);
  // A file that failed its check (withdrawal.cpp): withdrawn and fetched
  // again (true), or past its copies and left as it is (false); once it
  // verifies, the links proven to have sent wrong chunks are struck, and
  // cut at MAX_WRONG_CHUNKS.
  asio::awaitable<bool> withdrawFailed(const sharedFile& file);
  asio::awaitable<void> blameSuppliers(const sharedFile& file);
  // A link that ends no longer counts as a supplier (under mu_).
  void forgetSupplier(const peerLink& link);
  // Ends `link` when it asked for a chunk not held of a withdrawn file.
  bool askedForWithdrawn(const std::shared_ptr<peerLink>& link, const sharedFile& file, std::int64_t offset);
  asio::awaitable<void> sendHave(std::shared_ptr<peerLink> link, std::string fileId, std::int64_t offset);
  // A file's news (file_news.cpp): what goes to which link, each such link's
  // "have"s of the file held back until it has gone (under mu_); sending it;
  // the root of a copy that now offers one, to the links that take roots;
  // and a link's news of a file, taken like a manifest of that one file.
  fileNews newsOf(const sharedFile& file, const peerLink* from, bool withRoot);
  void tellLinks(fileNews news);
  asio::awaitable<void> sendNews(std::shared_ptr<peerLink> link, wire::FileManifestEntry entry);
  void tellRoot(const std::string& fileId);
  asio::awaitable<Result<void>> takeFileNews(const std::shared_ptr<peerLink>& link, wire::Message& message);
  // Runs `pick` under mu_, then sends the requests it picked once the lock
  // is released: the one way requests leave this client.
  template <class Pick>
  void pickThenSend(Pick&& pick) {
    std::vector<chunkRequest> requests;
    {
      std::lock_guard lock(mu_);
      pick(requests);
    }
    sendRequests(std::move(requests));
  }
  void sendRequests(std::vector<chunkRequest> requests);
  asio::awaitable<void> sendRequestBatch(std::shared_ptr<peerLink> link, std::vector<chunkRequest> batch);

  // Per-chunk digests (leaf_exchange.cpp), each under mu_ but the tasks: the
  // root a file is learned with, the root of a later manifest (a request of
  // leaves to send, when the link becomes the source), the start of a fetch,
  // what links of the feature announce meanwhile, a leaf message, the end of
  // a source, the leaf a chunk from a link must match, and what a chunk that
  // fails it costs.
  std::string rootToLearn(const peerLink& link, const wire::FileManifestEntry& entry);
  // Sets `revive` (and marks the file reviving) when the link makes another
  // claim of a file whose copy verified or failed for good.
  std::optional<wire::leafMessage> noteClaim(const std::shared_ptr<peerLink>& link,
                                             const wire::FileManifestEntry& entry, bool& revive);
  std::optional<leafAsk> startLeafFetch(sharedFile& file, const std::shared_ptr<peerLink>& from,
                                        const std::vector<std::weak_ptr<peerLink>>& alsoHolding);
  bool deferUntilLeaves(const std::shared_ptr<peerLink>& link, const std::string& fileId,
                        const std::vector<std::int64_t>& offsets);
  asio::awaitable<Result<void>> handleLeaves(std::shared_ptr<peerLink> link, wire::leafMessage message);
  asio::awaitable<void> answerLeaves(std::shared_ptr<peerLink> link);
  asio::awaitable<void> answerLeafRequest(peerLink& link, const wire::leafMessage& request,
                                          std::shared_ptr<const digests::chunkTree> tree);
  void askLeaves(std::shared_ptr<peerLink> link, wire::leafMessage request);
  void watchLeafAnswer(std::weak_ptr<peerLink> link, const std::string& fileId, std::int64_t first);
  bool stillAsking(const peerLink& link, const std::string& fileId, std::int64_t first);
  std::vector<leafAsk> leafSourceLost(const peerLink* link);
  // The turns of the fetches of leaves (under mu_): the first ask of a fetch
  // that starts, one held to be reviewed each LEAF_REVIEW_EVERY while files
  // wait, what a review decided carried out (the asks to send returned), and
  // a file that gets no leaves, fetched with the whole-file check alone from
  // then on, the announcements that waited for its leaves told to the picker.
  std::optional<leafAsk> firstLeafAsk(const std::string& fileId, sharedFile& file);
  void armLeafReview();
  std::vector<leafAsk> reviewLeafTurns();
  void fetchWithoutLeaves(const std::string& fileId, sharedFile& file, std::string_view why);
  asio::awaitable<void> replayDeferred(std::string fileId, announcementsWaiting deferred);
  std::optional<digests::Digest> leafToMatch(const peerLink& link, const sharedFile& file,
                                             std::int64_t offset) const;
  void rejectChunk(const std::shared_ptr<peerLink>& from, const sharedFile& file, std::int64_t offset);
  // A chunk of the file reached the disk: the digest failures before it no
  // longer count (under mu_).
  void chunkWritten(const std::string& fileId);

  // The watch on received files whose every source has left (source_watch.cpp):
  // each said once it has been without one for a while.
  asio::awaitable<void> watchSources();
  std::vector<std::string> filesLongWithoutSource(std::chrono::steady_clock::time_point now);

  // Claims (claims.cpp): what a link claims of a file; keeping what a link of
  // another claim announces (under mu_); the claim to fetch against next, the
  // one most live links make that no copy was fetched against yet, within
  // MAX_CLAIMS_PER_FILE (under mu_); moving the fetch of a file to it (false:
  // there is none), the copy held withdrawn (it failed its check) or kept at
  // its name while the new one goes to an alternative name beside it (it
  // verified); the place such a copy goes; and a file taken up again for a
  // claim a link makes now (its copy verified, failed for good, or had
  // MAX_COPIES chunks in a row fail their digests: `failure`, reported if no
  // other claim is fetched). Whoever spawns `revive` marks the file in
  // reviving_ and counts it in verifying_.
  fileClaim claimOf(const peerLink& link, const wire::FileManifestEntry& entry) const;
  bool heldUnderOtherClaim(linkRecord& link, const std::string& fileId,
                           const std::vector<std::int64_t>& offsets);
  std::optional<fileClaim> nextClaim(const std::string& fileId) const;
  asio::awaitable<bool> fetchAnotherClaim(sharedFile current, bool keep);
  static store::treePlace besidePlace(const wire::FileManifestEntry& entry);
  asio::awaitable<void> revive(std::string fileId, std::optional<Error> failure);

  // Serving (serving.cpp).
  asio::awaitable<void> serveRequests(std::shared_ptr<peerLink> link);
  asio::awaitable<Result<outgoingChunk>> serveRequest(const std::shared_ptr<peerLink>& link,
                                                      const ServeRequest& request);
  asio::awaitable<void> sendChunks(std::shared_ptr<peerLink> link);

  // Requests the picker picks for one link or for every link (picking.cpp);
  // each runs under mu_.
  void pickRequests(const std::shared_ptr<peerLink>& link, std::vector<chunkRequest>& out);
  void pickForAllLinks(std::vector<chunkRequest>& out);

  // Who owns what. Each field below says it: set once (before any task
  // starts, never changed), the member loop's own (touched only by the task
  // that runs `run`), or guarded by a lock named beside it; atomics and
  // channels are safe from any thread. The fields of a link (peer_link.h)
  // say the same of themselves.
  //
  // Lock order: mu_ may be held while a chunk store's own lock or the room
  // counters' lock is taken (both are leaves: they take no other lock and
  // never wait on anything); never the reverse. dialedMu_ and relayMu_ are
  // held alone, never with mu_ or with each other. No lock is held across a
  // co_await.

  // Set once.
  Options opts_;
  bool receives_;  // takes files from others (a seeder whose folder cannot be written does not)
  // The id of the first join, which links announce: peers count this member
  // by it, whatever ids later joins take.
  const std::string memberLabel_;
  // The member loop's own: the id of the current membership (a fresh one
  // after each join of the relay).
  std::string selfID_;

  std::mutex mu_;  // guards everything below up to dialedMu_: the file table and the picker
  std::unordered_map<std::string, sharedFile> files_;
  std::unordered_map<std::string, std::string> seededNames_;  // offered name -> id, of seeded files
  linkTable links_;                                           // the registered links
  // Files being opened for receiving, with the announcements that arrived meanwhile.
  std::unordered_map<std::string, openingFile> opening_;
  std::unordered_set<std::string> verifyStarted_;  // files whose last chunk this run wrote
  std::unordered_set<std::string> reviving_;       // files being taken up for another claim
  // Dials under way (direct, punched or forwarded) not yet linked or given
  // up, by member id.
  std::unordered_map<std::string, int> connecting_;
  int verifying_ = 0;      // completed files whose digest is being checked
  int receivedFiles_ = 0;  // files learned from peers (and so created in the output folder)
  std::string streamed_;   // the name of the file received onto standard output
  bool receivedLimitReached_ = false;
  store::folderBudget folders_;  // the folders received tree paths may make
  // Files that failed verification, could not be verified or do not fit,
  // by id: a one-time run that ends with any fails and names them.
  std::map<std::string, Error> unverified_;
  // Files that failed their check and have not verified since, by id.
  std::unordered_map<std::string, picker::fileAudit> audits_;
  // Chunks that failed their digests since a chunk of the file was last
  // written, by file id. At MAX_COPIES the file is reported failed
  // (leaf_exchange.cpp).
  std::unordered_map<std::string, int> digestFailures_;
  std::optional<Error> runError_;  // ends the run once no write is in flight (a full disk)
  int writesInFlight_ = 0;         // chunk writes started and not yet ended
  picker::chunkPicker picker_;     // the request choice; links are known to it by their peerLink's address
  // The claim each received file is fetched against (its root empty: none),
  // and the turns of the fetches of their leaves.
  std::unordered_map<std::string, fileClaim> learnedClaims_;
  leafTurns leafTurns_{{MAX_LEAF_BYTES, MAX_LEAVES_IN_FLIGHT, LEAF_IDLE_LIMIT, LEAF_TURN_WAIT}};
  comm::Watchdog leafReview_;  // while files wait for their turn
  bool leafReviewArmed_ = false;
  // Received files that no live link is a source of, by id: since when, and
  // whether that has been said.
  struct withoutSource {
    std::chrono::steady_clock::time_point since;
    bool said = false;
  };
  std::unordered_map<std::string, withoutSource> sourceless_;
  bool running_ = true;  // until the run returns

  // The dials of the members of the room's list (membership.cpp).
  struct memberDial {
    std::string addr;
    // Every address to dial at once: `addr`, then, of an extended member, the
    // ones it advertised and the one the relay saw (reachAddresses).
    std::vector<std::string> addrs;
    bool listed = false;    // in the newest list
    bool active = false;    // a dial, its link or a wait to dial again is under way
    int attempts = 0;       // dials started, for the wait before the next
    comm::Watchdog redial;  // the wait to dial it again, if one is under way
    bool own = false;       // its address led back to this client: never dialled again
    // Of an extended member (the relay told it): where a punch dials it, its
    // observed endpoint and advertised IPv6 addresses, all among `addrs`.
    bool extended = false;
    std::vector<std::string> punchTargets;
    std::chrono::steady_clock::time_point punchUntil{};  // a punch under way until then
    int punchedConns = 0;                                // punched connections not yet ended
    int forwardedConns = 0;                              // forwarded connections not yet ended
    // Its links whose member id this side knows, and whether this side
    // initiated each (one of an extended pair stays: pair_choice.h).
    struct knownLink {
      std::weak_ptr<comm::Comm> conn;
      bool selfInitiates;
      bool forwarded;
    };
    std::vector<knownLink> links;
    // Whether a link or a punched or forwarded connection to it is up.
    bool linked() const { return forwardedConns > 0 || linkedDirectly(); }
    // The same but for forwarded ones: a punch goes on while only those are up.
    bool linkedDirectly() const {
      return punchedConns > 0 || std::any_of(links.begin(), links.end(), [](const knownLink& l) {
               return !l.forwarded && !l.conn.expired();
             });
    }
  };
  std::mutex dialedMu_;  // guards dialed_, selfNow_ and relayForwards_
  std::unordered_map<std::string, memberDial> dialed_;
  std::string selfNow_;         // this client's id in the newest list (a rejoin takes a fresh one)
  bool relayForwards_ = false;  // the newest list said the relay forwards links

  // Set once, when the listener opens before any task starts: this client's
  // listening address, for telling its own entry in a list.
  std::uint16_t listenPort_ = 0;
  std::string advertisedHost_;

  // Channels: the member lists of the room, from followRoom to the member loop.
  runtime::Mailbox<roomList> memberLists_;
  std::mutex relayMu_;                 // guards relay_ and leaving_
  std::shared_ptr<comm::Comm> relay_;  // the relay connection of the current membership
  bool leaving_ = false;               // the run has ended: no further join

  // Wakes the member loop to look whether the run ends (a file verified, a
  // file opened, an error that ends the run).
  runtime::Mailbox<bool> wake_;

  uplinkGate uplink_{UPLINK_SLOTS};  // guarded by its own lock

  const int connectionLimit_;  // set once
  std::atomic<int> peerConnections_{0};
  handshakePlaces handshakePlaces_{MAX_INBOUND_HANDSHAKES};
};

}  // namespace nubix::swarm
