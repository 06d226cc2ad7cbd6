// A received file that fails its check is withdrawn and fetched again, a
// bounded number of times, each chunk preferably from another holder than
// the one that supplied it (picker_withdraw.cpp); once a copy verifies, the
// links proven to have sent chunks that differ from it are cut. A peer that
// asks for a withdrawn chunk it was told of has its link ended: it would
// otherwise wait on an answer that never comes, and a new link brings it a
// manifest of what is held now.
#include <fmt/format.h>

#include "chunks/chunk_geometry.h"
#include "log/log.h"
#include "runtime/spawn.h"
#include "swarm/client_state.h"

namespace nubix::swarm {

asio::awaitable<bool> client::withdrawFailed(const sharedFile& file) {
  if (opts_.Stdout || file.store->Streamed()) co_return false;  // what is streamed cannot be taken back
  const std::string& id = file.entry.ID;
  int failures = 0;
  {
    std::lock_guard lock(mu_);
    auto& audit = audits_[id];
    failures = ++audit.failures;
    // The last copy failed too: nothing will verify to blame anyone by.
    if (failures >= picker::MAX_COPIES) audit.copies.clear();
  }
  if (failures >= picker::MAX_COPIES) co_return false;
  auto digestsOf = [&] { return file.store->ChunkDigests(); };
  auto digests = co_await runtime::Offload(digestsOf);
  if (!digests) log::Debug("could not read {} back: {}", file.store->Path(), digests.error());
  auto withdraw = [&] { file.store->Withdraw(); };
  co_await runtime::Offload(withdraw);
  if (file.progress) file.progress->held.store(0);
  pickThenSend([&](std::vector<chunkRequest>& requests) {
    auto& copies = audits_[id].copies;
    copies.emplace_back();
    if (digests) copies.back().digests = std::move(*digests);
    copies.back().suppliers = picker_.withdraw(id);
    picker_.preferAgreed(id, picker::agreedChunks(copies));
    verifyStarted_.erase(id);
    pickForAllLinks(requests);
  });
  log::Warn("withdrew {}: no longer offered, fetching it again (copy {} of {})", shownName(file.entry),
            failures + 1, picker::MAX_COPIES);
  co_return true;
}

asio::awaitable<void> client::blameSuppliers(const sharedFile& file) {
  std::vector<picker::failedCopy> copies;
  {
    std::lock_guard lock(mu_);
    auto audit = audits_.find(file.entry.ID);
    if (audit == audits_.end()) co_return;
    copies = std::move(audit->second.copies);
    audits_.erase(audit);
  }
  if (copies.empty()) co_return;
  auto digestsOf = [&] { return file.store->ChunkDigests(); };
  auto verified = co_await runtime::Offload(digestsOf);
  if (!verified) {
    log::Debug("could not read {} back: {}", file.store->Path(), verified.error());
    co_return;
  }
  auto wrong = picker::provenWrong(copies, *verified);
  std::vector<std::pair<std::shared_ptr<peerLink>, std::int64_t>> cut;
  {
    std::lock_guard lock(mu_);
    for (auto& [address, record] : links_) {
      auto w = wrong.find(address);
      if (w == wrong.end()) continue;
      record.wrongChunks += w->second;
      if (record.wrongChunks >= picker::MAX_WRONG_CHUNKS && !record.cut) {
        record.cut = true;
        cut.emplace_back(record.link, record.wrongChunks);
      }
    }
  }
  for (const auto& [link, n] : cut) {
    log::Warn("cutting link to {}: {} chunks it sent differ from the verified copy of {}", link->remote, n,
              shownName(file.entry));
    link->conn->Close();  // ends the link's reader, which tears the link down
  }
}

void client::forgetSupplier(const peerLink& link) {
  for (auto& [id, audit] : audits_) {
    for (auto& copy : audit.copies) copy.suppliers.erase(&link);
  }
}

bool client::askedForWithdrawn(const std::shared_ptr<peerLink>& link, const sharedFile& file,
                               std::int64_t offset) {
  {
    std::lock_guard lock(mu_);
    linkRecord* record = recordOf(*link);
    if (!record || !audits_.count(file.entry.ID) || record->cut) return false;
    record->cut = true;
  }
  log::Info("ending link to {}: it asked for {} chunk {}/{}, withdrawn after a failed check", link->remote,
            shownName(file.entry), chunks::ChunkNumber(offset), chunks::ChunkCount(file.entry.Size));
  link->conn->Close();
  return true;
}

}  // namespace nubix::swarm
