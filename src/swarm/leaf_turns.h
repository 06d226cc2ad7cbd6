#pragma once
// Which received files may hold leaves, and when: the bookkeeping behind the
// fetch of leaves (leaf_exchange.cpp), with no I/O. Two budgets hold at once:
// the bytes of the trees held and of the fetches under way (each reserves
// its whole tree as it starts), and the leaves asked for and not yet
// answered (each fetch asks one range at a time, of a width fixed per file).
// A file that does not fit waits. Each review starts the waiting files that
// fit now, the smallest first (they cost least and are soonest done); to
// make room for one, files whose leaves are in and that have had no chunk
// written for the idle limit give their trees up, the longest idle first (a
// file that a member announces and never serves holds nothing for long). A
// file with nothing left to receive keeps its tree, to serve it, until it is
// dropped. A file that has waited past the wait limit waits no more, nor
// does one that the kept trees leave no room for.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace nubix::swarm {

class leafTurns {
 public:
  using clock = std::chrono::steady_clock;
  struct limits {
    std::int64_t bytes = 0;     // of trees and fetches held at once
    std::int64_t inFlight = 0;  // leaves asked for at once
    clock::duration idle{};     // with no chunk written, a file's tree may go to a waiting file
    clock::duration wait{};     // the longest a file waits for its turn
  };
  // What a review decided; each file is named in one list at most.
  struct moves {
    std::vector<std::string> start;   // fetch their leaves now
    std::vector<std::string> yield;   // give their trees up to make room
    std::vector<std::string> giveUp;  // waited past the wait limit, or cannot fit beside the kept trees
  };

  explicit leafTurns(limits l) : limits_(l) {}

  // Whether a tree of `bytes` could be held at all.
  bool fits(std::int64_t bytes) const { return bytes <= limits_.bytes; }
  // A file whose leaves and tree take `bytes`, asked `width` leaves at a time,
  // asks for its turn (anything it held or waited for before is dropped):
  // true when its fetch starts now, false when it waits.
  bool ask(const std::string& id, std::int64_t bytes, std::int64_t width, clock::time_point now);
  // The file's leaves are in: it asks for no more, and holds its tree.
  // `complete`: nothing of it is left to receive; it keeps the tree to serve.
  void fetched(const std::string& id, bool complete, clock::time_point now);
  // A chunk of the file was written (`complete`: its last).
  void progressed(const std::string& id, bool complete, clock::time_point now);
  // The file holds nothing and waits for nothing from now on.
  void drop(const std::string& id);
  moves review(clock::time_point now);

  bool waiting() const { return !waiting_.empty(); }
  std::int64_t heldBytes() const { return held_; }
  std::int64_t leavesInFlight() const { return inFlight_; }

 private:
  struct holder {
    std::int64_t bytes = 0;
    std::int64_t width = 0;  // while fetching: the leaves it may have asked for
    bool fetching = true;
    bool complete = false;
    clock::time_point active;  // its leaves came in, or a chunk of it was written
  };
  struct waiter {
    std::int64_t bytes = 0;
    std::int64_t width = 0;
    clock::time_point since;
  };
  bool fitsNow(std::int64_t bytes, std::int64_t width) const;
  void hold(const std::string& id, std::int64_t bytes, std::int64_t width, clock::time_point now);
  // Frees at least `needed` bytes from idle files, naming them in `yielded`;
  // frees nothing when the idle files together hold less.
  bool makeRoom(std::int64_t needed, clock::time_point now, std::vector<std::string>& yielded);

  limits limits_;
  std::unordered_map<std::string, holder> holders_;
  std::map<std::string, waiter> waiting_;
  std::int64_t held_ = 0;
  std::int64_t inFlight_ = 0;
};

}  // namespace nubix::swarm
