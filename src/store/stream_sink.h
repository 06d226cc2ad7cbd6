#pragma once
// A file received onto a stream (standard output) instead of into a folder:
// its chunks are written in file order as its complete prefix grows, those
// that arrive ahead of the prefix held in memory until it reaches them, and
// what is written is hashed on the way, since nothing of it can be read back.
// How far ahead chunks come is up to the request choice (the picker's file
// order window); the sink holds whatever it is given.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "error/error.h"
#include "utils/hash_file.h"

namespace nubix::store {

class StreamSink {
 public:
  // Writes to `fd` (not owned); `name` names it in errors.
  StreamSink(int fd, std::string name);
  StreamSink(const StreamSink&) = delete;
  StreamSink& operator=(const StreamSink&) = delete;

  const std::string& Name() const { return name_; }

  // Takes the chunk at `offset`: when the prefix reaches it, it is written
  // with every held chunk that follows it; else it is held. The writes run
  // under the sink's lock, so a chunk that comes meanwhile waits for them.
  // Once a write failed, every call fails with that error.
  Result<void> Put(std::int64_t offset, std::string data);

  // The digest of everything written, as 8 bytes most significant first.
  std::string Digest() const;

 private:
  Result<void> write(const std::string& data);

  const int fd_;
  const std::string name_;
  mutable std::mutex mu_;                      // guards everything below
  std::int64_t written_ = 0;                   // bytes written: the prefix
  std::map<std::int64_t, std::string> ahead_;  // by offset
  utils::XXHasher hash_;
  std::optional<Error> failed_;
};

}  // namespace nubix::store
