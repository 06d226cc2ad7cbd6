// Per-chunk digests on links where both sides announced "digests": the root
// a received file is learned with, the roots of later manifests (one that
// differs keeps the file from that link), the fetch of the leaves one range
// at a time from a link that gave the root, in turns (leaf_turns.h), the
// answers to a peer's requests for the leaves of a complete tree, the leaf
// that each chunk from such a link must match before it is written, and what
// a chunk that fails costs.
#include <algorithm>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cstring>

#include "chunks/chunk_geometry.h"
#include "log/log.h"
#include "runtime/spawn.h"
#include "swarm/client_state.h"
#include "swarm/limits.h"
#include "swarm/link_send.h"
#include "utils/byte_count.h"

namespace nubix::swarm {
namespace {

static_assert(MAX_LEAVES_IN_FLIGHT == 4 * wire::MAX_LEAF_RANGE);

// While files wait for their turn, the turns are reviewed this often: idle
// trees give way, and waits end, within this of their limits.
constexpr std::chrono::seconds LEAF_REVIEW_EVERY{1};

// Requests for leaves a link may have waiting: one for each file it may
// learn from this side at once, as an honest peer asks one range a file at
// a time. A peer past it is ending the link.
constexpr std::size_t MAX_QUEUED_LEAF_REQUESTS = MAX_RECEIVED_FILES;

// A source that has not answered a range after this long is ended, so that
// the next holder of the root takes over: until the leaves are in, no link of
// the feature is asked for the file's chunks. An honest answer is about
// 2.7 MiB, behind at most the answers of the other files asked at once.
constexpr std::chrono::seconds LEAF_ANSWER_TIME_LIMIT{30};

// A file's leaves and the layers above them.
std::int64_t treeBytes(std::int64_t size) {
  return 2 * chunks::ChunkCount(size) * static_cast<std::int64_t>(digests::DIGEST_SIZE);
}

digests::Digest digestOf(const std::string& raw) {
  digests::Digest d{};
  std::memcpy(d.data(), raw.data(), std::min(raw.size(), digests::DIGEST_SIZE));
  return d;
}

wire::leafMessage requestOf(const std::string& fileId, const leafLayer& layer) {
  wire::leafMessage m;
  m.fileId = fileId;
  m.first = layer.NextFirst();
  m.count = layer.RangeCount();
  return m;
}

asio::awaitable<void> sendLeafText(std::shared_ptr<peerLink> link, std::string text) {
  if (auto sent = co_await sendText(*link, text); !sent)
    log::Debug("sending leaves failed: {}", sent.error());
}

}  // namespace

std::string client::rootToLearn(const peerLink& link, const wire::FileManifestEntry& entry) {
  if (!link.peerDigests || entry.Root.empty() || entry.Size <= 0) return {};
  if (!leafTurns_.fits(treeBytes(entry.Size))) {
    log::Debug("a file of {} is received without per-chunk digests: its leaves would take more than {}",
               utils::ByteCountDecimal(entry.Size), utils::ByteCountDecimal(MAX_LEAF_BYTES));
    return {};
  }
  return entry.Root;
}

std::optional<wire::leafMessage> client::noteClaim(const std::shared_ptr<peerLink>& link,
                                                   const wire::FileManifestEntry& entry, bool& revive) {
  auto learned = learnedClaims_.find(entry.ID);
  if (learned == learnedClaims_.end()) return std::nullopt;
  auto file = files_.find(entry.ID);
  const fileClaim theirs = claimOf(*link, entry);
  linkRecord* record = recordOf(*link);
  if (!record) return std::nullopt;  // the link has ended meanwhile
  if (!Agrees(learned->second, theirs)) {
    // Kept apart: asked of it only once the fetch moves to its claim.
    record->otherClaims[entry.ID].claim = theirs;
    revive = file != files_.end() && file->second.store->Complete() &&
             (unverified_.count(entry.ID) || file->second.verified) && nextClaim(entry.ID) &&
             reviving_.insert(entry.ID).second;
    if (revive) ++verifying_;
    return std::nullopt;
  }
  record->otherClaims.erase(entry.ID);
  if (theirs.root.empty() || learned->second.root.empty()) return std::nullopt;
  auto same = [&](const std::weak_ptr<peerLink>& h) { return h.lock() == link; };
  if (file != files_.end() &&
      std::none_of(file->second.rootGivers.begin(), file->second.rootGivers.end(), same))
    file->second.rootGivers.push_back(link);
  if (file == files_.end()) {
    // Still being opened: the fetch starts with this link among its holders.
    if (auto opening = opening_.find(entry.ID); opening != opening_.end()) {
      auto& holders = opening->second.rootHolders;
      if (std::none_of(holders.begin(), holders.end(), same)) holders.push_back(link);
    }
    return std::nullopt;
  }
  if (!file->second.fetch) return std::nullopt;
  leafFetch& fetch = *file->second.fetch;
  if (std::none_of(fetch.holders.begin(), fetch.holders.end(), same)) fetch.holders.push_back(link);
  if (fetch.waiting || !fetch.source.expired()) return std::nullopt;
  fetch.source = link;
  return requestOf(entry.ID, fetch.layer);
}

// The fetch starts at once when it finds room, else it waits for its turn
// (reviewLeafTurns).
std::optional<client::leafAsk> client::startLeafFetch(
    sharedFile& file, const std::shared_ptr<peerLink>& from,
    const std::vector<std::weak_ptr<peerLink>>& alsoHolding) {
  file.fetch =
      std::make_shared<leafFetch>(leafLayer(digestOf(file.entry.Root), chunks::ChunkCount(file.entry.Size)));
  leafFetch& fetch = *file.fetch;
  fetch.holders.push_back(from);
  fetch.holders.insert(fetch.holders.end(), alsoHolding.begin(), alsoHolding.end());
  if (leafTurns_.ask(file.entry.ID, treeBytes(file.entry.Size), fetch.layer.RangeCount(),
                     std::chrono::steady_clock::now()))
    return firstLeafAsk(file.entry.ID, file);
  fetch.waiting = true;
  log::Debug("the leaves of {} wait for room: those of other files take {}", shownName(file.entry),
             utils::ByteCountDecimal(leafTurns_.heldBytes()));
  armLeafReview();
  return std::nullopt;
}

// The first live one of the links that gave the root, the one the file was
// learned from first, is asked: that link may have ended while the file
// was being opened or waited for its turn. With none, the file is fetched
// without leaves: waiting for a holder that may never come would hold up
// its chunks from every member of the feature.
std::optional<client::leafAsk> client::firstLeafAsk(const std::string& fileId, sharedFile& file) {
  leafFetch& fetch = *file.fetch;
  fetch.waiting = false;
  for (const auto& holder : fetch.holders) {
    auto link = holder.lock();
    if (!link || !recordOf(*link)) continue;
    fetch.source = link;
    return leafAsk{std::move(link), requestOf(fileId, fetch.layer)};
  }
  fetchWithoutLeaves(fileId, file, "no member that gave its root is linked");
  return std::nullopt;
}

void client::armLeafReview() {
  if (std::exchange(leafReviewArmed_, true)) return;
  leafReview_ =
      comm::Watchdog(runtime::NewStrand(), std::chrono::steady_clock::now() + LEAF_REVIEW_EVERY,
                     [self = weak_from_this()]() -> std::optional<comm::Watchdog::Clock::time_point> {
                       auto c = self.lock();
                       if (!c) return std::nullopt;
                       std::vector<leafAsk> asks;
                       bool again = false;
                       {
                         std::lock_guard lock(c->mu_);
                         asks = c->reviewLeafTurns();
                         again = c->leafReviewArmed_ = c->leafTurns_.waiting();
                       }
                       for (auto& [link, ask] : asks) c->askLeaves(link, std::move(ask));
                       if (!again) return std::nullopt;
                       return std::chrono::steady_clock::now() + LEAF_REVIEW_EVERY;
                     });
}

std::vector<client::leafAsk> client::reviewLeafTurns() {
  std::vector<leafAsk> asks;
  const leafTurns::moves moves = leafTurns_.review(std::chrono::steady_clock::now());
  auto each = [&](const std::vector<std::string>& ids, auto act) {
    for (const auto& id : ids) {
      auto file = files_.find(id);
      if (file != files_.end()) act(id, file->second);
    }
  };
  each(moves.yield, [&](const std::string& id, sharedFile& file) {
    fetchWithoutLeaves(id, file,
                       fmt::format("no chunk of it came in {}s, and its leaves make room for another file's",
                                   LEAF_IDLE_LIMIT.count()));
  });
  each(moves.giveUp, [&](const std::string& id, sharedFile& file) {
    fetchWithoutLeaves(id, file,
                       fmt::format("it found no room for its leaves in {}s", LEAF_TURN_WAIT.count()));
  });
  each(moves.start, [&](const std::string& id, sharedFile& file) {
    if (!file.fetch) return;
    if (auto ask = firstLeafAsk(id, file)) asks.push_back(std::move(*ask));
  });
  return asks;
}

// The root is forgotten with the leaves: the file is neither offered with
// it nor asked for leaves again, and every chunk is taken on the whole-file
// check, as for a file learned without a root.
void client::fetchWithoutLeaves(const std::string& fileId, sharedFile& file, std::string_view why) {
  log::Debug("{}: {}; it is checked by its whole-file digest alone", shownName(file.entry), why);
  announcementsWaiting deferred;
  if (file.fetch) deferred = std::move(file.fetch->deferred);
  file.fetch.reset();
  file.tree.reset();
  file.entry.Root.clear();
  file.rootGivers.clear();
  if (auto claim = learnedClaims_.find(fileId); claim != learnedClaims_.end()) claim->second.root.clear();
  leafTurns_.drop(fileId);
  if (!deferred.empty()) spawn(replayDeferred(fileId, std::move(deferred)));
}

// Started under the client's lock, whose holder it would wait for if it ran
// on at once on the same thread: it goes on only from a post.
asio::awaitable<void> client::replayDeferred(std::string fileId, announcementsWaiting deferred) {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  for (auto& [peer, offsets] : deferred) {
    if (auto live = peer.lock()) co_await considerRequests(fileId, offsets, live);
  }
}

// A link of the feature is asked for no chunk of a file before its leaves
// are in: its announcements of the file wait in the fetch (up to as many
// offsets as one link may announce at all; more are dropped).
bool client::deferUntilLeaves(const std::shared_ptr<peerLink>& link, const std::string& fileId,
                              const std::vector<std::int64_t>& offsets) {
  if (!link->peerDigests) return false;
  auto file = files_.find(fileId);
  if (file == files_.end() || !file->second.fetch) return false;
  leafFetch& fetch = *file->second.fetch;
  const auto n = static_cast<std::int64_t>(offsets.size());
  if (fetch.deferredOffsets + n > picker::MAX_ANNOUNCED_CHUNKS_PER_LINK) {
    log::Debug("dropping an announcement of {} from {}: too many wait for its leaves",
               shownName(file->second.entry), link->remote);
    return true;
  }
  fetch.deferred.emplace_back(link, offsets);
  fetch.deferredOffsets += n;
  return true;
}

asio::awaitable<Result<void>> client::handleLeaves(std::shared_ptr<peerLink> link,
                                                   wire::leafMessage message) {
  if (!message.answer) {
    bool start = false;
    {
      std::lock_guard lock(mu_);
      linkRecord* record = recordOf(*link);
      if (!record) co_return Result<void>{};  // the link has ended meanwhile
      if (record->leafRequests.size() >= MAX_QUEUED_LEAF_REQUESTS) {
        co_return Fail(fmt::format("more than {} requests for leaves at once", MAX_QUEUED_LEAF_REQUESTS));
      }
      record->leafRequests.push_back(std::move(message));
      start = !std::exchange(record->answeringLeaves, true);
    }
    if (start) spawn(answerLeaves(link));
    co_return Result<void>{};
  }
  Result<void> taken = Fail("leaves that were not asked for");
  std::optional<wire::leafMessage> next;
  announcementsWaiting ready;
  std::vector<leafAsk> started;  // fetches that found room as this one ended
  std::string name;
  {
    std::lock_guard lock(mu_);
    auto file = files_.find(message.fileId);
    if (file != files_.end() && file->second.fetch && file->second.fetch->source.lock() == link) {
      leafFetch& fetch = *file->second.fetch;
      taken = fetch.layer.Take(message);
      if (taken && fetch.layer.Complete()) {
        file->second.tree = fetch.layer.TakeTree();
        ready = std::move(fetch.deferred);
        file->second.fetch.reset();
        name = shownName(file->second.entry);
        leafTurns_.fetched(message.fileId, file->second.store->Complete(), std::chrono::steady_clock::now());
        if (leafTurns_.waiting()) started = reviewLeafTurns();
      } else if (taken) {
        next = requestOf(message.fileId, fetch.layer);
      }
    }
  }
  if (!taken) co_return Fail(taken.error());
  if (next) askLeaves(link, std::move(*next));
  for (auto& [to, ask] : started) askLeaves(to, std::move(ask));
  if (!name.empty()) {
    log::Debug("the leaves of {} are in and hold", name);
    tellRoot(message.fileId);  // of a copy that verified before them
  }
  for (auto& [peer, offsets] : ready) {
    if (auto live = peer.lock()) co_await considerRequests(message.fileId, offsets, live);
  }
  co_return Result<void>{};
}

// Answers the link's requests in order until none is left. Only a complete
// tree is served; a range it cannot prove gets no answer.
asio::awaitable<void> client::answerLeaves(std::shared_ptr<peerLink> link) {
  for (;;) {
    wire::leafMessage request;
    std::shared_ptr<const digests::chunkTree> tree;
    {
      std::lock_guard lock(mu_);
      linkRecord* record = recordOf(*link);
      if (!record) co_return;  // the link has ended
      if (record->leafRequests.empty()) {
        record->answeringLeaves = false;
        co_return;
      }
      request = std::move(record->leafRequests.front());
      record->leafRequests.pop_front();
      if (auto file = files_.find(request.fileId); file != files_.end()) tree = file->second.tree;
    }
    co_await answerLeafRequest(*link, request, std::move(tree));
  }
}

asio::awaitable<void> client::answerLeafRequest(peerLink& link, const wire::leafMessage& request,
                                                std::shared_ptr<const digests::chunkTree> tree) {
  auto layOut = [&]() -> std::optional<std::string> {
    if (!tree) return std::nullopt;
    auto proof = tree->Proof(request.first, request.count);
    if (!proof) return std::nullopt;
    wire::leafMessage answer = request;
    answer.answer = true;
    auto leaves = tree->LeafLayer().subspan(
        static_cast<std::size_t>(request.first),
        static_cast<std::size_t>(digests::LeavesInRange(tree->Leaves(), request.first, request.count)));
    answer.leaves.assign(leaves.begin(), leaves.end());
    answer.proof = std::move(*proof);
    return wire::EncodeLeafMessage(answer);
  };
  auto text = co_await runtime::Offload(layOut);
  if (!text) {
    log::Debug("peer {} asked for leaves {}+{} that are not held", link.remote, request.first, request.count);
  } else if (auto sent = co_await sendText(link, *text); !sent) {
    log::Debug("sending leaves failed: {}", sent.error());
  }
}

void client::askLeaves(std::shared_ptr<peerLink> link, wire::leafMessage request) {
  auto text = wire::EncodeLeafMessage(request);
  watchLeafAnswer(link, request.fileId, request.first);
  spawn(sendLeafText(std::move(link), std::move(text)));
}

// The fetch holds the watch on its latest ask: a later ask, or the end of the
// fetch, cancels it.
void client::watchLeafAnswer(std::weak_ptr<peerLink> weak, const std::string& fileId, std::int64_t first) {
  comm::Watchdog limit(
      runtime::NewStrand(), std::chrono::steady_clock::now() + LEAF_ANSWER_TIME_LIMIT,
      [self = weak_from_this(), weak, fileId, first]() -> std::optional<comm::Watchdog::Clock::time_point> {
        auto c = self.lock();
        auto link = weak.lock();
        if (c && link && c->stillAsking(*link, fileId, first)) {
          log::Warn("peer {} sent no leaves in {}s; ending the link", link->remote,
                    LEAF_ANSWER_TIME_LIMIT.count());
          link->conn->Close();  // ends the link's reader, which tears the link down
        }
        return std::nullopt;
      });
  std::lock_guard lock(mu_);
  auto file = files_.find(fileId);
  if (file != files_.end() && file->second.fetch) file->second.fetch->answerLimit = std::move(limit);
}

bool client::stillAsking(const peerLink& link, const std::string& fileId, std::int64_t first) {
  std::lock_guard lock(mu_);
  auto file = files_.find(fileId);
  if (!recordOf(link) || file == files_.end() || !file->second.fetch) return false;
  const leafFetch& fetch = *file->second.fetch;
  return fetch.source.lock().get() == &link && fetch.layer.NextFirst() == first;
}

// The next holder of the same root that is still live takes over the fetch;
// with none, the file is fetched without leaves (firstLeafAsk says why).
std::vector<client::leafAsk> client::leafSourceLost(const peerLink* link) {
  std::vector<leafAsk> asks;
  for (auto& [id, file] : files_) {
    if (!file.fetch || file.fetch->source.lock().get() != link) continue;
    leafFetch& fetch = *file.fetch;
    fetch.source.reset();
    std::erase_if(fetch.holders, [&](const std::weak_ptr<peerLink>& h) {
      auto held = h.lock();
      return !held || held.get() == link || !recordOf(*held);
    });
    if (fetch.holders.empty()) {
      fetchWithoutLeaves(id, file, "no member that gave its root is linked");
      continue;
    }
    auto next = fetch.holders.front().lock();
    fetch.source = next;
    asks.emplace_back(std::move(next), requestOf(id, fetch.layer));
  }
  return asks;
}

// A chunk that failed its leaf costs the chunk (asked again of others) and
// the link that sent it.
// MAX_COPIES chunks of a file that fail their digests with none written in
// between (say, from a seeder whose file changed after it was seeded,
// redialled each time) fail the file, so that a one-time run ends naming it
// instead of waiting. A holder with good data resets the count.
void client::rejectChunk(const std::shared_ptr<peerLink>& from, const sharedFile& file, std::int64_t offset) {
  bool ending = false, another = false;
  std::optional<Error> failure;
  pickThenSend([&](std::vector<chunkRequest>& requests) {
    --writesInFlight_;
    ending = runError_.has_value();
    if (picker_.rejected(from.get(), file.entry.ID, offset)) pickForAllLinks(requests);
    if (++digestFailures_[file.entry.ID] == picker::MAX_COPIES) {
      failure = Error(fmt::format("{} failed hash verification: {} chunks in a row failed their digests",
                                  shownName(file.entry), picker::MAX_COPIES));
      // Another claim takes the fetch over as after a failed copy.
      another = nextClaim(file.entry.ID) && reviving_.insert(file.entry.ID).second;
      if (another) {
        ++verifying_;
      } else {
        unverified_.insert_or_assign(file.entry.ID, *failure);
      }
    }
  });
  log::Warn("{} chunk {}/{} from {} does not match its digest; ending the link", shownName(file.entry),
            chunks::ChunkNumber(offset), chunks::ChunkCount(file.entry.Size), from->remote);
  if (failure) log::Error("{}", failure->Message());
  if (ending || failure) wake_.Put(true);
  if (another) spawn(revive(file.entry.ID, std::move(failure)));
  from->conn->Close();  // ends the link's reader, which tears the link down
}

void client::chunkWritten(const std::string& fileId) {
  digestFailures_.erase(fileId);
  if (auto file = files_.find(fileId); file != files_.end() && file->second.tree)
    leafTurns_.progressed(fileId, file->second.store->Complete(), std::chrono::steady_clock::now());
}

std::optional<digests::Digest> client::leafToMatch(const peerLink& link, const sharedFile& file,
                                                   std::int64_t offset) const {
  if (!link.peerDigests || !file.tree) return std::nullopt;
  return file.tree->LeafLayer()[static_cast<std::size_t>(offset / chunks::CHUNK_SIZE)];
}

}  // namespace nubix::swarm
