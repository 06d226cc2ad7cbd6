/*
 * Keeps one running hash over the unbroken start of the file; end_ and hash_ move together under
 * mu_, so hash_ covers exactly the bytes before end_.
 */
#include "store/prefix_digest.h"

namespace nubix::store {

void prefixDigest::Advance(std::int64_t offset, std::string_view data, const Held& held, const Read& read) {
  std::unique_lock lock(mu_, std::try_to_lock);
  if (!lock) return;
  while (end_ < size_ && held(end_)) {
    if (end_ == offset) {
      hash_.Update(data);
      end_ += static_cast<std::int64_t>(data.size());
      continue;
    }
    auto chunk = read(end_);
    if (!chunk) return;  // the check at the end reads it
    hash_.Update(*chunk);
    end_ += static_cast<std::int64_t>(chunk->size());
  }
}

Result<std::string> prefixDigest::Finish(int fd, const std::string& fname) {
  std::lock_guard lock(mu_);
  // The rest goes into a copy, so hash_ still matches end_ and a later Advance can carry on.
  utils::XXHasher whole = hash_.Copy();
  if (auto rest = whole.UpdateFromFile(fd, end_, fname); !rest) return Fail(rest.error());
  return whole.Digest();
}

void prefixDigest::Reset() {
  std::lock_guard lock(mu_);
  hash_.Reset();
  end_ = 0;
}

}  // namespace nubix::store
