#pragma once
// The requests of one nubix peer waiting for this side's server, counted by
// chunk, and how many of them came before the peer announced that chunk.
// Such a peer has then taken the chunk from another link and freed the
// request's slot (picker/picker.h), so the server passes those requests by instead
// of sending a copy nobody waits for; a request made after the announcement
// (the file was withdrawn and is fetched again) is served.

#include <cstdint>
#include <string>
#include <unordered_map>

namespace nubix::swarm {

class supersededAsks {
 public:
  // A request for the chunk joined the server's queue.
  void queued(const std::string& fileId, std::int64_t offset);
  // A request queued for it was dropped (the queue was full).
  void unqueued(const std::string& fileId, std::int64_t offset);
  // The peer announced the chunk.
  void announced(const std::string& fileId, std::int64_t offset);
  // Whether the oldest request of the chunk is to be passed by, as things
  // stand: the server looks before it waits for an uplink slot, and its turn
  // ends (serve) once it holds one, since the peer may announce the chunk
  // meanwhile.
  bool passesBy(const std::string& fileId, std::int64_t offset) const;
  // The server's turn for the oldest request of the chunk ends: false when it
  // is to be passed by.
  bool serve(const std::string& fileId, std::int64_t offset);

 private:
  struct counts {
    int queued = 0;
    int superseded = 0;  // the first ones of `queued`
  };
  std::unordered_map<std::string, counts> byChunk_;
};

}  // namespace nubix::swarm
