#include "ui/room_source.h"

#include <algorithm>
#include <filesystem>

namespace nubix::ui {

namespace {
int load(const std::atomic<int>& n) { return n.load(std::memory_order_relaxed); }

// The deepest folder that holds every file: the output folder, or the top of
// the one tree received into it.
std::filesystem::path commonFolder(const std::vector<std::shared_ptr<swarm::FileProgress>>& files) {
  std::filesystem::path common;
  for (const auto& file : files) {
    std::error_code ignored;
    auto folder = std::filesystem::absolute(file->path, ignored).parent_path();
    // The first folder is taken whole; intersecting it with the empty starting path would leave
    // nothing.
    if (&file == &files.front()) {
      common = folder;
      continue;
    }
    // Compared by whole path components, not characters: /out/ab and /out/ac share /out, not
    // /out/a.
    std::filesystem::path shared;
    for (auto a = common.begin(), b = folder.begin(); a != common.end() && b != folder.end() && *a == *b;
         ++a, ++b)
      shared /= *a;
    common = shared;
  }
  return common;
}
}  // namespace

RoomSource::RoomSource(const swarm::RoomCounters& counters, Clock::time_point start)
    : counters_(counters), start_(start), lastSample_(start) {}

RoomView RoomSource::Sample(Clock::time_point now) {
  RoomView v;
  v.peers = counters_.peers.LinkedNow();
  v.peersForwarded = counters_.peers.ForwardedNow();
  v.membersListed = load(counters_.membersListed);
  v.dialFailures = load(counters_.dialFailures);
  v.relayExtended = counters_.relayExtended.load(std::memory_order_relaxed);
  if (v.membersListed == 0 || v.peers > 0) {
    unreachableSince_.reset();
  } else {
    if (!unreachableSince_) unreachableSince_ = now;
    v.unreachableFor = std::chrono::duration<double>(now - *unreachableSince_).count();
  }
  if (v.peers > 0 || v.membersListed > 0) {
    aloneSince_.reset();
  } else {
    if (!aloneSince_) aloneSince_ = now;
    v.aloneSeconds = std::chrono::duration<double>(now - *aloneSince_).count();
  }
  v.seededFiles = load(counters_.seededFiles);
  v.seededBytes = counters_.seededBytes.load(std::memory_order_relaxed);
  v.sent = counters_.bytesSent.load(std::memory_order_relaxed);
  std::int64_t down = 0;
  for (const auto& file : counters_.Files()) {
    std::int64_t held = file->held.load(std::memory_order_relaxed);
    down += held - file->heldAtStart;
    auto [it, first] = fileRates_.try_emplace(file.get());
    // A file first seen now got its bytes since the last look.
    if (first) it->second.Sample(lastSample_, file->heldAtStart);
    auto& rate = it->second;
    rate.Sample(now, held);
    v.files.push_back(FileView{file->name, file->size, held, rate.PerSecond()});
  }
  if (auto hashing = counters_.Hashing()) {
    if (hashing != hashed_) hashing_ = RateMeter{}, hashed_ = hashing;
    std::int64_t read = hashing->held.load(std::memory_order_relaxed);
    hashing_.Sample(now, read);
    v.hashing = FileView{"hashing " + hashing->name, hashing->size, read, hashing_.PerSecond()};
  }
  down_.Sample(now, down);
  up_.Sample(now, v.sent);
  v.down = down_.PerSecond();
  v.up = up_.PerSecond();
  lastDown_ = down;
  lastSample_ = now;
  v.peersServed = counters_.peers.Served();
  return v;
}

Summary RoomSource::Totals(Clock::time_point now) {
  RoomView v = Sample(now);
  Summary s;
  s.seconds = std::chrono::duration<double>(now - start_).count();
  s.sent = v.sent;
  s.received = lastDown_;
  s.receiving = counters_.downTime.Seconds();
  s.sending = counters_.upTime.Seconds();
  s.peersHelping = counters_.peers.Helped();
  s.peersServed = counters_.peers.Served();
  s.peersForwarded = counters_.peers.ForwardedInRun();
  auto files = counters_.Files();
  s.files = static_cast<int>(files.size());
  for (const auto& file : files) s.filesComplete += file->held.load(std::memory_order_relaxed) >= file->size;
  if (!files.empty() && files.front()->streamed) {
    s.folder = files.front()->path;
  } else if (!files.empty()) {
    s.folder = commonFolder(files).string();
  }
  return s;
}

}  // namespace nubix::ui
