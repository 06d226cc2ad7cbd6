/*
 * Keeps the chunks taken as a queue whose front is the one being sent while busy_ is set. Stop
 * only marks an entry; the sender learns of it from Begin or Stopped, and End removes the entry.
 * One mutex covers both fields.
 */
#include "swarm/send_stops.h"

#include <algorithm>

namespace nubix::swarm {

void sendStops::Taken(const std::string& key) {
  std::lock_guard lock(mu_);
  taken_.push_back({key});
}

void sendStops::Dropped(const std::string& key) {
  std::lock_guard lock(mu_);
  // The front is skipped while under way: if one key was taken twice, the waiting entry goes and
  // End still finds its own.
  auto found = std::find_if(taken_.begin() + (busy_ ? 1 : 0), taken_.end(),
                            [&](const taken& t) { return t.key == key; });
  if (found != taken_.end()) taken_.erase(found);
}

bool sendStops::Stop(const std::string& key) {
  std::lock_guard lock(mu_);
  auto found = std::find_if(taken_.begin(), taken_.end(), [&](const taken& t) { return t.key == key; });
  if (found == taken_.end()) return false;
  found->stopped = true;
  return true;
}

// Chunks reach the sender in the order the server took them.
bool sendStops::Begin(const std::string& key) {
  std::lock_guard lock(mu_);
  if (taken_.empty() || taken_.front().key != key) taken_.insert(taken_.begin(), {key});
  busy_ = true;
  return !taken_.front().stopped;
}

bool sendStops::Stopped() const {
  std::lock_guard lock(mu_);
  // While busy_ is set the queue is not empty, so front() is valid.
  return busy_ && taken_.front().stopped;
}

void sendStops::End() {
  std::lock_guard lock(mu_);
  if (busy_) taken_.erase(taken_.begin());
  busy_ = false;
}

}  // namespace nubix::swarm
