// Claims: a received file is fetched against one claim (its digest and root)
// at a time, from the links whose claims agree with it; what links of other
// claims announce is kept with them. A copy that fails its check moves the
// fetch to the claim most other live links make, of those no copy was
// fetched against; a file that had failed for good is taken up again when a
// link makes such a claim. A copy that verified stays at the name, and
// another claim is fetched beside it under an alternative name: nothing
// tells which of two self-consistent offers is right. No claim bars a link
// for good.
#include <algorithm>
#include <map>

#include "log/log.h"
#include "picker/picker.h"
#include "runtime/spawn.h"
#include "store/tree_path.h"
#include "swarm/client_state.h"
#include "swarm/limits.h"

namespace nubix::swarm {

fileClaim client::claimOf(const peerLink& link, const wire::FileManifestEntry& entry) const {
  return fileClaim{entry.Hash, link.peerDigests ? entry.Root : std::string()};
}

bool client::heldUnderOtherClaim(linkRecord& link, const std::string& fileId,
                                 const std::vector<std::int64_t>& offsets) {
  auto other = link.otherClaims.find(fileId);
  if (other == link.otherClaims.end()) return false;
  auto file = files_.find(fileId);
  for (auto offset : offsets) {
    if (file == files_.end() || !chunks::IsChunkOffset(file->second.entry.Size, offset)) continue;
    if (link.otherClaimChunks >= picker::MAX_ANNOUNCED_CHUNKS_PER_LINK) break;
    link.otherClaimChunks += other->second.held.insert(offset / chunks::CHUNK_SIZE);
  }
  return true;
}

std::optional<fileClaim> client::nextClaim(const std::string& fileId) const {
  auto file = files_.find(fileId);
  auto learned = learnedClaims_.find(fileId);
  if (file == files_.end() || learned == learnedClaims_.end()) return std::nullopt;
  const auto& failed = file->second.fetchedClaims;
  if (failed.size() >= MAX_CLAIMS_PER_FILE) return std::nullopt;
  std::map<std::pair<std::string, std::string>, int> made;
  for (const auto& [_, link] : links_) {
    auto other = link.otherClaims.find(fileId);
    if (other == link.otherClaims.end()) continue;
    const fileClaim& c = other->second.claim;
    if (c == learned->second || std::find(failed.begin(), failed.end(), c) != failed.end()) continue;
    ++made[{c.hash, c.root}];
  }
  auto most = std::max_element(made.begin(), made.end(),
                               [](const auto& a, const auto& b) { return a.second < b.second; });
  if (most == made.end()) return std::nullopt;
  return fileClaim{most->first.first, most->first.second};
}

// Where a copy kept beside goes: the file's own place, taken by the copy
// that verified, so that the store gives it an alternative name there.
store::treePlace client::besidePlace(const wire::FileManifestEntry& entry) {
  if (entry.Path.empty()) return store::treePlace{{}, entry.Name};
  return std::move(*store::CheckTreePath(entry.Path));  // checked as the file was learned
}

asio::awaitable<bool> client::fetchAnotherClaim(sharedFile current, bool keep) {
  if (opts_.Stdout || current.store->Streamed()) co_return false;
  const std::string id = current.entry.ID;
  std::optional<fileClaim> taken;
  {
    std::lock_guard lock(mu_);
    taken = nextClaim(id);
  }
  if (!taken) co_return false;
  const store::FileIdentity identity{id, current.entry.Size, taken->hash};
  std::optional<store::OpenedStore> beside;
  if (keep) {
    auto open = [&] { return store::OpenChunkStore(opts_.OutDir, besidePlace(current.entry), identity); };
    auto opened = co_await runtime::Offload(open);
    if (!opened) {
      log::Error("could not open {} for receiving: {}", shownName(current.entry), opened.error());
      co_return false;
    }
    beside = std::move(*opened);
  } else {
    // The record names the new digest, so that a restart resumes this copy.
    auto withdraw = [&] {
      current.store->Withdraw();
      return current.store->RecordFor(identity);
    };
    if (auto recorded = co_await runtime::Offload(withdraw); !recorded)
      log::Debug("could not record {}: {}", current.store->Path(), recorded.error());
  }
  using announced = std::pair<std::shared_ptr<peerLink>, std::vector<std::int64_t>>;
  std::vector<announced> replay;
  std::optional<leafAsk> ask;
  std::string name;
  {
    std::lock_guard lock(mu_);
    auto found = files_.find(id);
    if (found == files_.end() || found->second.store != current.store) co_return false;
    sharedFile& file = found->second;
    name = shownName(file.entry);
    const fileClaim old = learnedClaims_[id];
    file.fetchedClaims.push_back(old);
    std::vector<std::int64_t> held;
    if (beside) {
      file.store = beside->store;
      file.progress = Counters().Track(beside->store->Path(), file.entry.Size, *beside->store);
      held = beside->store->HaveOffsets();
      ++receivedFiles_;
    }
    auto holding = picker_.restartFile(id, held);
    // The links of the old claim keep what they announced with it; those
    // whose claims agree with the new one are told to the picker again.
    std::vector<std::weak_ptr<peerLink>> givers;
    auto gaveOldRoot = [&](const peerLink* l) {
      return std::any_of(file.rootGivers.begin(), file.rootGivers.end(),
                         [&](const std::weak_ptr<peerLink>& g) { return g.lock().get() == l; });
    };
    for (auto& [address, record] : links_) {
      std::vector<std::int64_t> offsets;
      auto other = record.otherClaims.find(id);
      if (other != record.otherClaims.end()) {
        if (!Agrees(*taken, other->second.claim)) continue;
        if (!other->second.claim.root.empty()) givers.push_back(record.link);
        other->second.held.forEach([&](std::int64_t i) { offsets.push_back(i * chunks::CHUNK_SIZE); });
        record.otherClaimChunks -= other->second.held.size();
        record.otherClaims.erase(other);
      } else if (auto mine = holding.find(address); mine != holding.end()) {
        const fileClaim theirs{old.hash, gaveOldRoot(address) ? old.root : std::string()};
        if (!Agrees(*taken, theirs)) {
          auto& kept = record.otherClaims[id] = otherClaim{theirs, std::move(mine->second)};
          record.otherClaimChunks += kept.held.size();
          continue;
        }
        mine->second.forEach([&](std::int64_t i) { offsets.push_back(i * chunks::CHUNK_SIZE); });
      }
      if (!offsets.empty()) replay.emplace_back(record.link, std::move(offsets));
    }
    // The leaves of the new root are fetched of a link that gave it, in
    // their turn as for a file learned with it.
    std::string root;
    if (!taken->root.empty() && !givers.empty()) {
      wire::FileManifestEntry e = file.entry;
      e.Root = taken->root;
      root = rootToLearn(*givers.front().lock(), e);
    }
    learnedClaims_[id] = fileClaim{taken->hash, root};
    file.entry.Hash = taken->hash;
    file.entry.Root = root;
    file.tree.reset();
    file.fetch.reset();
    leafTurns_.drop(id);
    file.verified = beside && beside->verdict == store::Verdict::verified;
    file.rootGivers.clear();
    if (!root.empty()) {
      ask = startLeafFetch(file, givers.front().lock(), givers);
      file.rootGivers = std::move(givers);
    }
    if (file.progress) file.progress->held.store(file.verified ? file.entry.Size : 0);
    audits_.erase(id);
    digestFailures_.erase(id);
    unverified_.erase(id);
    verifyStarted_.erase(id);
  }
  if (beside) {
    log::Warn("{}: another member offers other content under this name; kept as {}", name,
              beside->store->Path());
  } else {
    log::Warn(
        "withdrew {}: its copy failed its check; fetching it again from members that offer other content",
        name);
  }
  if (ask) askLeaves(ask->first, std::move(ask->second));
  for (auto& [link, offsets] : replay) co_await considerRequests(id, offsets, link);
  wake_.Put(true);
  co_return true;
}

asio::awaitable<void> client::revive(std::string fileId, std::optional<Error> failure) {
  sharedFile file;
  bool keep = false;
  {
    std::lock_guard lock(mu_);
    if (auto found = files_.find(fileId); found != files_.end()) {
      file = found->second;
      keep = !failure && !unverified_.count(fileId);
    }
  }
  const bool moved = file.store && co_await fetchAnotherClaim(file, keep);
  {
    std::lock_guard lock(mu_);
    if (!moved && failure) unverified_.insert_or_assign(fileId, std::move(*failure));
    reviving_.erase(fileId);
    --verifying_;
  }
  wake_.Put(true);
}

}  // namespace nubix::swarm
