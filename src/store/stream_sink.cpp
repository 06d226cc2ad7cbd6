/*
 * Puts chunks that arrive in any order onto a stream in file order: Put writes or parks a chunk,
 * and write advances the prefix and its hash together.
 */
#include "store/stream_sink.h"

#include <unistd.h>

#include <cerrno>

#include "utils/system_error.h"

namespace nubix::store {

StreamSink::StreamSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

Result<void> StreamSink::Put(std::int64_t offset, std::string data) {
  std::lock_guard lock(mu_);
  if (failed_) return Fail(*failed_);
  // Below written_ the chunk is a repeat and is dropped. With 0 to 99 written, offset 200 is
  // parked; offset 100 with 100 bytes then releases both.
  if (offset != written_) {
    if (offset > written_) ahead_.emplace(offset, std::move(data));
    return {};
  }
  if (auto done = write(data); !done) return done;
  for (auto next = ahead_.begin(); next != ahead_.end() && next->first == written_;
       next = ahead_.erase(next)) {
    if (auto done = write(next->second); !done) return done;
  }
  return {};
}

// Runs with mu_ held by Put. The hash takes data only once all of it is out.
Result<void> StreamSink::write(const std::string& data) {
  for (std::size_t done = 0; done < data.size();) {
    ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed_ = utils::SystemError("write", name_);
      ahead_.clear();
      return Fail(*failed_);
    }
    done += static_cast<std::size_t>(n);
  }
  hash_.Update(data);
  written_ += static_cast<std::int64_t>(data.size());
  return {};
}

std::string StreamSink::Digest() const {
  std::lock_guard lock(mu_);
  return hash_.Digest();
}

}  // namespace nubix::store
