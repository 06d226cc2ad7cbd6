// A file learned from a peer that does not fit in the output folder: its
// store reserves the file's blocks at open and refuses it when they are not
// free, so it is never started. One line names it; the rest of the room goes
// on, and a one-time run ends naming it once the rest is complete.
#include "log/log.h"
#include "swarm/client_state.h"

namespace nubix::swarm {

void client::refuseUnfitting(const std::string& fileId, const Error& error) {
  log::Error("{}", error.Message());
  {
    std::lock_guard lock(mu_);
    unverified_.insert_or_assign(fileId, error);
  }
  wake_.Put(true);  // it may have been the last file awaited
}

}  // namespace nubix::swarm
