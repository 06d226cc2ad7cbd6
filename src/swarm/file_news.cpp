// A file's news: told to the links of the "news" feature whose manifest went
// before it, ahead of any "have" of it on them, and taken from such a link
// like a manifest of that one file.
#include "swarm/file_news.h"

#include <algorithm>
#include <iterator>

#include "log/log.h"
#include "swarm/client_state.h"
#include "swarm/link_send.h"
#include "wire/file_news.h"

namespace nubix::swarm {

wire::FileManifestEntry offeredEntry(const sharedFile& file, const peerLink& to) {
  wire::FileManifestEntry entry = file.entry;
  if (!to.peerPaths) entry.Path.clear();  // toward any other peer the entry stays plain
  if (!to.peerDigests || !file.tree || !file.verified) entry.Root.clear();
  entry.Have = file.store->HaveOffsets();
  return entry;
}

// A link whose manifest is yet to be made learns of the file from it; the
// link the file was learned from knows it. With `withRoot`, only links that
// take the root hear of it, and only once the copy offers one.
client::fileNews client::newsOf(const sharedFile& file, const peerLink* from, bool withRoot) {
  fileNews news;
  if (opts_.Stdout) return news;                                // nothing streamed is kept to offer
  if (withRoot && (!file.tree || !file.verified)) return news;  // no root to tell yet
  for (auto& [address, record] : links_) {
    if (!record.manifestBuilt || !record.link->peerNews || address == from) continue;
    if (withRoot && !record.link->peerDigests) continue;
    record.newsPending.insert(file.entry.ID);
    news.emplace_back(record.link, offeredEntry(file, *record.link));
  }
  return news;
}

void client::tellLinks(fileNews news) {
  for (auto& [link, entry] : news) spawn(sendNews(std::move(link), std::move(entry)));
}

void client::tellRoot(const std::string& fileId) {
  fileNews news;
  {
    std::lock_guard lock(mu_);
    if (auto file = files_.find(fileId); file != files_.end()) news = newsOf(file->second, nullptr, true);
  }
  tellLinks(std::move(news));
}

// The "have"s of chunks written while the news was on its way were held
// back (announce): those its entry does not list follow it.
asio::awaitable<void> client::sendNews(std::shared_ptr<peerLink> link, wire::FileManifestEntry entry) {
  const std::string id = entry.ID;
  const std::vector<std::int64_t> told = entry.Have;
  if (auto sent = co_await sendMessage(*link, wire::FileNews(std::move(entry))); !sent) {
    log::Debug("sending the news of a file failed: {}", sent.error());
    co_return;  // the link is failing; its teardown forgets the rest
  }
  std::vector<std::int64_t> since;
  {
    std::lock_guard lock(mu_);
    linkRecord* record = recordOf(*link);
    auto file = files_.find(id);
    if (!record) co_return;
    record->newsPending.erase(id);
    if (file == files_.end()) co_return;
    const std::vector<std::int64_t> now = file->second.store->HaveOffsets();
    std::set_difference(now.begin(), now.end(), told.begin(), told.end(), std::back_inserter(since));
  }
  for (std::int64_t offset : since) co_await sendHave(link, id, offset);
}

asio::awaitable<Result<void>> client::takeFileNews(const std::shared_ptr<peerLink>& link,
                                                   wire::Message& message) {
  auto entry = wire::TakeFileNews(message);
  if (!entry) co_return Fail(entry.error());
  co_await learnFile(link, *entry);
  if (!entry->Have.empty()) co_await considerRequests(entry->ID, entry->Have, link);
  co_return Result<void>{};
}

}  // namespace nubix::swarm
