#pragma once
// The stops a peer of the "stop" feature sent for chunks that this side
// serves it (wire/stop_message.h), by chunk key ("fileId:offset"). A chunk
// counts from when the link's server takes its request (after its turn for a
// slot) until the link's sender is done with it: a stop in that time stops it
// (the sender sends no further block, or none at all), any other is ignored.
// A request still queued is passed by instead (superseded_asks.h).

#include <mutex>
#include <string>
#include <vector>

namespace nubix::swarm {

class sendStops {
 public:
  // The server takes the chunk to send it.
  void Taken(const std::string& key);
  // The chunk taken is not sent after all (it could not be read).
  void Dropped(const std::string& key);
  // The peer stopped the chunk: true when it is one taken and not yet done.
  bool Stop(const std::string& key);
  // The sender begins the chunk: false when it was stopped already (it is
  // then not sent).
  bool Begin(const std::string& key);
  // Whether the chunk under way was stopped since it began.
  bool Stopped() const;
  // The chunk under way ended (sent whole, stopped or failed).
  void End();

 private:
  struct taken {
    std::string key;
    bool stopped = false;
  };
  mutable std::mutex mu_;
  std::vector<taken> taken_;  // in the order taken: a few at most
  bool busy_ = false;         // the first of `taken_` is under way
};

}  // namespace nubix::swarm
