/*
 * Keeps a bounded queue of numbered changes and trades the backlog for one full list when it would
 * overflow.
 */
#include "tcp/change_queue.h"

namespace nubix::tcp {

void changeQueue::Push(std::uint64_t seq, std::shared_ptr<const std::string> body) {
  if (queued_.size() >= MAX_QUEUED_CHANGES) {
    // With 256 queued, the 257th change empties the queue and is then queued alone.
    queued_.clear();
    fullDue_ = true;
  }
  queued_.emplace_back(seq, std::move(body));
}

void changeQueue::FullSent(std::uint64_t seq) {
  while (!queued_.empty() && queued_.front().first <= seq) queued_.pop_front();
}

std::shared_ptr<const std::string> changeQueue::Next() {
  if (queued_.empty()) return nullptr;
  auto body = std::move(queued_.front().second);
  queued_.pop_front();
  return body;
}

}  // namespace nubix::tcp
