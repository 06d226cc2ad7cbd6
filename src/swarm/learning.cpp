// Learning the files peers announce: where each goes (a tree path or a name
// in the output folder), opening its store, and saying what opening found.
#include <fmt/format.h>
#include <unistd.h>

#include <utility>

#include "chunks/chunk_geometry.h"
#include "log/log.h"
#include "store/file_name.h"
#include "store/folder_budget.h"
#include "store/stream_sink.h"
#include "store/tree_path.h"
#include "swarm/client_state.h"
#include "swarm/limits.h"
#include "utils/byte_count.h"
#include "wire/limits.h"

namespace nubix::swarm {

namespace {
// Refused tree paths said per link; the rest are refused without a line.
constexpr int MAX_REPORTED_PATHS = 100;
}  // namespace

// An entry's path is taken only from a link that speaks paths; the first
// placement learned of a file (in a tree or flat) is the one it keeps.
std::optional<store::treePlace> client::placeOf(peerLink& link, const wire::FileManifestEntry& entry) {
  if (!link.peerPaths || entry.Path.empty()) {
    auto name = store::receivableName(entry.Name);
    if (!name) return std::nullopt;
    return store::treePlace{{}, std::move(*name)};
  }
  int refused = 0;
  if (store::TooDeep(entry.Path)) {
    {
      std::lock_guard lock(mu_);
      linkRecord* record = recordOf(link);
      if (!record || std::exchange(record->deepPathsReported, true)) return std::nullopt;
    }
    log::Warn("peer {} offers paths that go down more than {} folders; not receiving them", link.remote,
              store::MAX_TREE_DEPTH);
    return std::nullopt;
  }
  auto place = store::CheckTreePath(entry.Path);
  if (place) return std::move(*place);
  {
    std::lock_guard lock(mu_);
    linkRecord* record = recordOf(link);
    if (!record) return std::nullopt;  // the link has ended
    refused = ++record->pathsRefused;
  }
  if (refused <= MAX_REPORTED_PATHS) {
    // A path with a control character is not shown: it would reach the log as it is.
    std::string shown =
        store::HasControlCharacter(entry.Path) ? std::string("a path") : "\"" + entry.Path + "\"";
    log::Warn("not receiving {} from {}: {}", shown, link.remote, place.error());
  }
  if (refused == MAX_REPORTED_PATHS)
    log::Warn("peer {} offered {} paths that are not received; further ones are not reported", link.remote,
              MAX_REPORTED_PATHS);
  return std::nullopt;
}

// Under the lock: whether a newly announced file is opened here, and where it
// goes; nullopt when it is known, over a limit, or a second file while
// receiving onto standard output (which ends the run).
std::optional<client::fileToOpen> client::admitFile(const std::shared_ptr<peerLink>& from,
                                                    const wire::FileManifestEntry& entry) {
  if (!receives_) return std::nullopt;
  peerLink& link = *from;
  auto place = placeOf(link, entry);
  if (!place) return std::nullopt;
  fileToOpen admitted{std::move(*place), "", ""};
  admitted.name = store::TreePathText(admitted.place);  // the path in a tree, else the name
  if (link.peerPaths && !entry.Path.empty()) admitted.treePath = admitted.name;
  const std::string& name = admitted.name;
  if (entry.Size < 0 || entry.Size > wire::MAX_FILE_SIZE) {
    log::Debug("ignoring {} from {}: size {} is out of range", name, link.remote, entry.Size);
    return std::nullopt;
  }
  std::optional<wire::leafMessage> askLeaves;  // of this link, for a file whose root it gave
  bool revived = false;
  {
    std::lock_guard lock(mu_);
    bool knownAlready = false;
    if (auto known = files_.find(entry.ID); known != files_.end()) {
      const std::string& kept = known->second.entry.Path;
      if (kept != admitted.treePath)
        log::Debug("{} from {} stays where it was first placed: {}", name, link.remote,
                   kept.empty() ? known->second.entry.Name : kept);
      knownAlready = true;
    }
    if (knownAlready || opening_.count(entry.ID)) askLeaves = noteClaim(from, entry, revived);
  }
  if (askLeaves) this->askLeaves(from, std::move(*askLeaves));
  if (revived) spawn(revive(entry.ID, std::nullopt));
  std::optional<Error> second;
  {
    std::lock_guard lock(mu_);
    linkRecord* record = recordOf(link);
    if (!record || files_.count(entry.ID) || opening_.count(entry.ID) || unverified_.count(entry.ID))
      return std::nullopt;
    if (record->filesOpened >= MAX_FILES_PER_LINK) {
      if (record->filesOpened++ == MAX_FILES_PER_LINK) {
        log::Debug("peer {} announced more than {} new files; ignoring the rest", link.remote,
                   MAX_FILES_PER_LINK);
      }
      return std::nullopt;
    }
    if (receivedFiles_ + static_cast<int>(opening_.size()) >= MAX_RECEIVED_FILES) {
      if (!receivedLimitReached_) log::Warn("received {} files; ignoring further files", MAX_RECEIVED_FILES);
      receivedLimitReached_ = true;
      return std::nullopt;
    }
    if (!opts_.Stdout && !folders_.Take(admitted.place.folders)) {
      if (!std::exchange(record->folderLimitReported, true))
        log::Warn(
            "peer {} offers files past the {} folders that received tree paths may make; not receiving "
            "them",
            link.remote, store::MAX_RECEIVED_FOLDERS);
      return std::nullopt;
    }
    if (opts_.Stdout && !streamed_.empty()) {
      second = Error(
          fmt::format("the room holds more than one file ({} and {}); --stdout takes a room of one file",
                      streamed_, name));
    } else {
      if (opts_.Stdout) streamed_ = name;
      ++record->filesOpened;
      opening_[entry.ID];  // other links' announcements wait here until the file is open
      learnedClaims_[entry.ID] = fileClaim{entry.Hash, rootToLearn(link, entry)};
    }
  }
  if (second) {
    endRun(std::move(*second));
    return std::nullopt;
  }
  return admitted;
}

// Under the lock: an opened file joins the room's files (a failed open is
// forgotten); returns the announcements that waited for the open, and the
// leaves to ask `from` for.
client::openedFile client::registerOpened(const std::shared_ptr<peerLink>& from,
                                          const wire::FileManifestEntry& entry, const fileToOpen& admitted,
                                          const store::OpenedStore* opened) {
  openedFile result;
  std::lock_guard lock(mu_);
  openingFile opening = std::move(opening_[entry.ID]);
  opening_.erase(entry.ID);
  result.waiting = std::move(opening.announced);
  if (!opened) return result;
  sharedFile learned;
  learned.entry = entry;
  // Offered on as it was announced: the flat name for plain peers (the id
  // follows from it), the tree path for those that take paths.
  learned.entry.Name = admitted.treePath.empty() ? admitted.name : store::finalElement(entry.Name);
  learned.entry.Path = admitted.treePath;
  learned.entry.Have.clear();
  learned.entry.Root = learnedClaims_[entry.ID].root;
  if (!learned.entry.Root.empty()) {
    result.askLeaves = startLeafFetch(learned, from, opening.rootHolders);
    if (learned.fetch) learned.rootGivers = learned.fetch->holders;
  }
  learned.verified = opened->verdict == store::Verdict::verified;
  learned.store = opened->store;
  learned.progress = Counters().Track(admitted.name, entry.Size, *opened->store);
  sharedFile& registered = files_[entry.ID] = std::move(learned);
  result.news = newsOf(registered, from.get(), false);  // ahead of any "have" of it
  picker_.addFile(entry.ID, entry.Size, opened->store->HaveOffsets());
  if (opts_.Stdout) picker_.inFileOrder(entry.ID, STREAM_WINDOW);
  ++receivedFiles_;
  return result;
}

asio::awaitable<void> client::learnFile(const std::shared_ptr<peerLink>& from,
                                        const wire::FileManifestEntry& entry) {
  auto admitted = admitFile(from, entry);
  if (!admitted) co_return;
  const std::string& name = admitted->name;
  std::string path = store::pathInOutputFolder(opts_.OutDir, name);
  const store::FileIdentity identity{entry.ID, entry.Size, entry.Hash};
  auto open = [&] {
    return opts_.Stdout ? store::OpenStreamStore(
                              identity, std::make_shared<store::StreamSink>(STDOUT_FILENO, "standard output"))
                        : store::OpenChunkStore(opts_.OutDir, admitted->place, identity);
  };
  auto opened = co_await runtime::Offload(open);
  auto registered = registerOpened(from, entry, *admitted, opened ? &*opened : nullptr);
  if (!opened && opened.error().Is(ErrorKind::no_space)) {
    refuseUnfitting(entry.ID, opened.error());
    co_return;
  }
  if (!opened) {
    log::Error("could not open {} for receiving: {}", path, opened.error());
    co_return;
  }
  if (registered.askLeaves) askLeaves(registered.askLeaves->first, std::move(registered.askLeaves->second));
  log::Info("new file in room: {} ({})", name, utils::ByteCountDecimal(entry.Size));
  if (opened->store->Path() != path) log::Info("receiving {} into {}", name, opened->store->Path());
  reportOpened(entry.ID, name, *opened);
  tellLinks(std::move(registered.news));
  for (auto& [peer, offsets] : registered.waiting) {
    if (auto live = peer.lock()) co_await considerRequests(entry.ID, offsets, live);
  }
  wake_.Put(true);  // a file complete at open may be the last one awaited
}

// Says what opening found: a download resumed, or the check of a file that
// was complete at open.
void client::reportOpened(const std::string& fileId, const std::string& name,
                          const store::OpenedStore& opened) {
  const store::ChunkStore& store = *opened.store;
  if (opened.verdict == store::Verdict::failed && !store.Complete()) {
    log::Warn("{} on disk failed hash verification; fetching it again", name);
    return;
  }
  if (opened.verdict == store::Verdict::failed) {
    // Complete and failed: an empty file, which nothing fetched can mend.
    Error failure(fmt::format("{} failed hash verification", name));
    log::Error("{}", failure.Message());
    std::lock_guard lock(mu_);
    unverified_.insert_or_assign(fileId, std::move(failure));
    return;
  }
  if (opened.resumed)
    log::Info("resuming {}: {} of {} chunks on disk", name, store.HeldChunks(),
              chunks::ChunkCount(store.Size()));
  if (opened.verdict == store::Verdict::verified && store.Size() > 0)
    log::Info("{} complete and verified", name);
}

}  // namespace nubix::swarm
