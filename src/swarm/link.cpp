// The life of one link: the handshake that makes it, its registration, the
// tasks that read, serve and send on it, the dispatch of its messages, the
// watches that end it, and its teardown.
#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <optional>
#include <utility>

#include "chunks/chunk_geometry.h"
#include "comm/watchdog.h"
#include "log/log.h"
#include "runtime/spawn.h"
#include "swarm/client_state.h"
#include "swarm/file_news.h"
#include "swarm/limits.h"
#include "swarm/link_send.h"
#include "wire/chunk_frame.h"
#include "wire/extension.h"
#include "wire/file_news.h"
#include "wire/handshake.h"
#include "wire/limits.h"
#include "wire/link_confirm.h"
#include "wire/link_sequence.h"
#include "wire/peer_messages.h"

namespace nubix::swarm {

namespace {

// How often a stalled link whose chunks nobody else announced is looked at again.
constexpr std::chrono::seconds STALL_RECHECK{1};
// Frames up to this size are opened on the io thread: a chunk message
// (1 MiB of data, about 1.4 MiB sealed) is opened where it arrived.
constexpr std::size_t OPEN_IN_PLACE_LIMIT = 4 * 1024 * 1024;

// A frame opened where it lies. One larger than any chunk message (a long
// manifest: up to 64 MiB to decrypt and parse) is opened on the threads for
// blocking work, so that the other connections of this io thread are not
// held up meanwhile.
asio::awaitable<Result<wire::openedFrame>> openFrame(const std::string& key, std::string& payload,
                                                     bool blocks, std::string_view ad) {
  if (payload.size() <= OPEN_IN_PLACE_LIMIT) co_return wire::openPeerFrame(key, payload, blocks, ad);
  auto open = [&] { return wire::openPeerFrame(key, payload, blocks, ad); };
  co_return co_await runtime::Offload(open);
}

// Takes what the peer's first message announces (nothing, for a plain peer):
// fails when the peer names "confirm" and its proof of the key is wrong or
// missing, which ends the link.
Result<void> takeAnnouncement(peerLink& link, const std::optional<Result<wire::wireFeatures>>& features) {
  if (!features) return {};
  if (!*features) {
    log::Debug("ignoring the announcement of {}: {}", link.remote, features->error());
    return {};
  }
  const wire::wireFeatures& peer = **features;
  if (wire::UsesConfirm(peer) && !wire::ProofHolds(link.key, link.transcript, !link.dialed, peer.proof)) {
    return Fail(peer.proof.empty() ? "announcement: no proof of the link key"
                                   : "announcement: wrong proof of the link key");
  }
  link.peerNubix = true;
  link.peerBlocks = wire::UsesBlocks(peer);
  if (link.peerBlocks) log::Debug("peer {} takes chunks as blocks", link.remote);
  link.numbered = wire::UsesSeq(peer);
  link.peerPaths = wire::UsesPaths(peer);
  link.peerDigests = wire::UsesDigests(peer);
  link.peerNews = wire::UsesNews(peer);
  return {};
}

// Counts the link among the run's peers by the member it joins: the one its
// peer announced, else the one it was dialled under.
void countPeer(peerLink& link, const std::optional<Result<wire::wireFeatures>>& features) {
  std::string announced = features && *features ? (*features)->member : std::string();
  if (!announced.empty()) {
    Counters().peers.Linked(link.mark, std::move(announced), true);
  } else {
    Counters().peers.Linked(link.mark, link.dialedMember, false);
  }
}
}  // namespace

// Runs the handshake on a connection, dialled or accepted, and then the link
// it makes until the link ends.
asio::awaitable<void> client::linkUp(std::shared_ptr<comm::Comm> conn, linkRole role) {
  auto handshakeLimit = comm::CloseAfter(conn, wire::HANDSHAKE_TIME_LIMIT);
  auto key = co_await wire::handshake(*conn, opts_.Code, role.initiates);
  handshakeLimit.Cancel();
  if (!key) {
    if (role.dialed) {
      log::Debug("handshake with peer {} failed: {}", role.member, key.error());
      Counters().dialFailures.fetch_add(1, std::memory_order_relaxed);
    } else {
      log::Debug("peer handshake failed: {}", key.error());
    }
    conn->Close();
    givenUp(role);
    co_return;
  }
  if (!admitted(role)) {
    conn->Close();
    co_return;
  }
  if (!keepPairLink(role, conn)) {
    conn->Close();
    if (role.dialed) connectingEnded(role.member);
    linkEnded(role);
    co_return;
  }
  // The link's roles in the key confirmation and the numbering are the
  // handshake's.
  auto link = newPeerLink(conn, std::move(*key), role.initiates);
  link->dialedMember = role.member;
  link->mark.forwarded = role.forwarded;
  if (role.forwarded) log::Info("linking with peer {} through the relay (forwarded)", role.member);
  co_await handlePeerLink(std::move(link), role.dialed);
  pairLinkEnded(role, conn.get());
  linkEnded(role);
}

// GCC 12 takes asio's coroutine frame, allocated and freed by asio's own
// recycling allocator, for a mismatched new and delete in this function.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<void> client::handlePeerLink(std::shared_ptr<peerLink> link, bool dialed) {
  // The announcement is the link's first message: it is written before the link
  // is registered and any of its tasks exists (a fresh socket takes it at once).
  if (wire::WireExtensions()) {
    if (auto sent = co_await sendAnnouncement(*link, memberLabel_); !sent) {
      log::Debug("send announcement failed: {}", sent.error());
      link->conn->Close();  // the reader fails at once, which tears the link down
    }
  }
  {
    std::lock_guard lock(mu_);
    links_.emplace(link.get(), linkRecord{.link = link});
  }
  if (dialed) connectingEnded(link->dialedMember);  // once linked: the run's end sees one or the other
  log::Info("connected to peer {}", link->remote);
  // The reader starts at once so that two peers with large manifests never
  // both wait to write. A plain member queues its manifest first on the
  // connection; a member of the extension sends it once the peer's first
  // message is in (a plain peer's manifest, or an announcement whose proof
  // holds), numbered when both announced "seq".
  if (!wire::WireExtensions()) spawn(sendManifest(link));
  // The link's tasks run on the io thread of its connection (this task does
  // too): a frame passes between them without waking another thread.
  const auto near = link->conn->Executor();
  spawn(runtime::NewStrand(near), serveRequests(link));
  spawn(runtime::NewStrand(near), sendChunks(link));
  spawn(runtime::NewStrand(near), readFrames(link));
  auto stall = watchForStall(link);
  // The peer's first message is due at once.
  auto silence = comm::CloseAfter(link->conn, wire::FIRST_MESSAGE_TIME_LIMIT);
  // Chunk blocks are taken only from a peer that announced them, in its
  // first message; from any other they fail as a plain peer's decoder would.
  // After an announcement of "seq", every envelope opens only with the number
  // the peer's side gave it, counting from 0.
  bool first = true;
  std::uint64_t nextReceived = 0;
  wire::blockAssembler blocks(
      [this](const std::string& fileId, std::int64_t offset) -> std::optional<std::int64_t> {
        std::lock_guard lock(mu_);
        auto file = files_.find(fileId);
        if (file == files_.end() || !chunks::IsChunkOffset(file->second.entry.Size, offset))
          return std::nullopt;
        return chunks::ChunkLength(file->second.entry.Size, offset);
      });
  for (;;) {
    auto [ec, frame] = co_await link->frames.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    silence.Cancel();
    if (ec) break;
    if (!frame) {
      log::Debug("peer link closed: {}", frame.error());
      break;
    }
    std::string payload = std::move(*frame);
    const std::string ad =
        !first && link->numbered ? wire::SequenceData(!link->dialed, nextReceived++) : std::string();
    auto opened = co_await openFrame(link->key, payload, link->peerBlocks.load(), ad);
    if (!opened) {
      log::Debug("peer link closed: {}", opened.error());
      break;
    }
    if (opened->block) {
      auto chunk = blocks.Take(*opened->block);
      if (!chunk) {
        log::Debug("peer link closed: {}", chunk.error());
        break;
      }
      if (*chunk) {
        if (auto taken = receiveChunk(link, **chunk); !taken) {
          log::Debug("handling {} message: {}", wire::TypeChunk, taken.error());
        }
      }
      continue;
    }
    // The message holds what it needs: the frame (up to 64 MiB) goes before
    // the message is handled.
    payload.clear();
    payload.shrink_to_fit();
    if (std::exchange(first, false)) {
      if (wire::WireExtensions()) {
        if (auto taken = takeAnnouncement(*link, opened->features); !taken) {
          log::Debug("peer link closed: {}", taken.error());
          break;
        }
        spawn(sendManifest(link));
      }
      countPeer(*link, opened->features);
    }
    // A leaf message is taken only from a peer of the digests feature; a
    // bad one ends the link. From any other it is a message of unknown type.
    if (opened->leaves && link->peerDigests) {
      // (No co_await inside a conditional expression: GCC 12 destroys its
      // result twice.)
      Result<void> handled = Fail("no leaf message");
      if (*opened->leaves) {
        handled = co_await handleLeaves(link, std::move(**opened->leaves));
      } else {
        handled = Fail(opened->leaves->error());
      }
      if (!handled) {
        log::Warn("peer {} sent a bad leaf message: {}; ending the link", link->remote, handled.error());
        break;
      }
      continue;
    }
    wire::Message& message = opened->message;
    if (auto handled = co_await handleMessage(link, message); !handled) {
      log::Debug("handling {} message: {}", message.Type, handled.error());
    }
  }
  tearDown(link);
  Counters().peers.Unlinked(link->mark);
}
#pragma GCC diagnostic pop

// Receives the link's frames for its handler; the first failure ends it.
asio::awaitable<void> client::readFrames(std::shared_ptr<peerLink> link) {
  for (;;) {
    auto frame = co_await link->conn->Receive();
    bool failed = !frame;
    auto [ec] = co_await link->frames.async_send(asio::error_code{}, std::move(frame),
                                                 asio::experimental::as_tuple(asio::use_awaitable));
    if (ec || failed) co_return;
  }
}

asio::awaitable<Result<void>> client::handleMessage(const std::shared_ptr<peerLink>& link,
                                                    wire::Message& message) {
  if (message.Type == wire::TypeHave) {
    if (link->peerNubix) {
      std::lock_guard lock(mu_);
      if (auto* record = recordOf(*link)) record->queuedAsks.announced(message.FileID, message.Offset);
    }
    const std::vector<std::int64_t> offsets{message.Offset};
    co_await considerRequests(message.FileID, offsets, link);
  } else if (message.Type == wire::TypeChunk) {
    co_return receiveChunk(link, message);
  } else if (message.Type == wire::TypeRequest) {
    // Answered by the link's server; a full queue drops the request. It is
    // counted before the server may see it.
    const bool counted = link->peerNubix;
    if (counted) {
      std::lock_guard lock(mu_);
      if (auto* record = recordOf(*link)) record->queuedAsks.queued(message.FileID, message.Offset);
    }
    if (!link->requests.try_send(asio::error_code{}, ServeRequest{message.FileID, message.Offset}) &&
        counted) {
      std::lock_guard lock(mu_);
      if (auto* record = recordOf(*link)) record->queuedAsks.unqueued(message.FileID, message.Offset);
    }
  } else if (message.Type == wire::TypeFileNews && link->peerNews) {
    co_return co_await takeFileNews(link, message);
  } else if (message.Type == wire::TypeManifest) {
    for (const auto& entry : message.Files) {
      co_await learnFile(link, entry);
      // An entry without chunks asks for nothing; skipping it spares a pass
      // over the link's announcements per entry of a long manifest.
      if (!entry.Have.empty()) co_await considerRequests(entry.ID, entry.Have, link);
    }
    std::lock_guard lock(mu_);
    if (auto* record = recordOf(*link)) record->manifestReceived = true;
  }
  co_return Result<void>{};
}

asio::awaitable<void> client::sendManifest(std::shared_ptr<peerLink> link) {
  wire::Message manifest;
  manifest.Type = wire::TypeManifest;
  if (!opts_.Stdout) {  // receiving onto standard output keeps nothing to offer
    std::lock_guard lock(mu_);
    if (auto* record = recordOf(*link)) record->manifestBuilt = true;
    for (const auto& [id, file] : files_) manifest.Files.push_back(offeredEntry(file, *link));
  }
  if (auto sent = co_await sendMessage(*link, manifest); !sent) {
    log::Debug("send manifest failed: {}", sent.error());
    link->conn->Close();  // ends the link's reader, which tears the link down
    co_return;
  }
  std::vector<std::pair<std::string, std::int64_t>> held;
  {
    std::lock_guard lock(mu_);
    if (auto* record = recordOf(*link)) {
      record->manifestSent = true;
      held = std::move(record->havesHeld);
    }
  }
  for (auto& [fileId, offset] : held) co_await sendHave(link, std::move(fileId), offset);
}

// Cuts the link off when it holds requests and has delivered none of them
// for REQUEST_STALL_LIMIT (since it became busy or since its last chunk),
// while other links hold every chunk pending with it. With a sole source
// it looks again every STALL_RECHECK, until another link announces them.
comm::Watchdog client::watchForStall(std::shared_ptr<peerLink> link) {
  using Clock = comm::Watchdog::Clock;
  auto expiry = [this, self = shared_from_this(),
                 weak = std::weak_ptr(link)]() -> std::optional<Clock::time_point> {
    auto link = weak.lock();
    if (!link) return std::nullopt;
    {
      std::lock_guard lock(mu_);
      if (!recordOf(*link)) return std::nullopt;
      auto now = Clock::now();
      const picker::linkPace* pace = picker_.pace(link.get());
      if (!pace || pace->outstanding == 0) return now + REQUEST_STALL_LIMIT;
      if (auto due = pace->busySince + REQUEST_STALL_LIMIT; now < due) return due;
      if (!picker_.othersHoldPendingOf(link.get())) return now + STALL_RECHECK;
    }
    log::Debug("peer {} delivered none of its requested chunks in {}s; leaving them to others", link->remote,
               REQUEST_STALL_LIMIT.count());
    link->conn->Close();  // ends the link's reader, which tears the link down
    return std::nullopt;
  };
  return comm::Watchdog(link->conn->Executor(), Clock::now() + REQUEST_STALL_LIMIT, std::move(expiry));
}

linkRecord* client::recordOf(const peerLink& link) {
  auto record = links_.find(&link);
  return record == links_.end() ? nullptr : &record->second;
}

void client::tearDown(const std::shared_ptr<peerLink>& link) {
  std::vector<leafAsk> leafAsks;
  pickThenSend([&](std::vector<chunkRequest>& requests) {
    links_.erase(link.get());
    picker_.linkLost(link.get());
    forgetSupplier(*link);
    // What was asked of this link is asked of the other holders at once.
    pickForAllLinks(requests);
    leafAsks = leafSourceLost(link.get());
  });
  for (auto& [to, ask] : leafAsks) askLeaves(to, std::move(ask));
  link->requests.close();
  uplink_.Forget(link->turn);
  link->outgoing.close();
  link->frames.close();
  link->conn->Close();
  log::Info("disconnected from peer {}", link->remote);
}

}  // namespace nubix::swarm
