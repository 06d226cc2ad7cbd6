#pragma once
// The pieces of the request choice (see chunkPicker, picker.h): the window
// and pace of a link, the ranking of candidate chunks and what became of a
// delivered chunk.

#include <chrono>
#include <cstdint>
#include <vector>

namespace nubix::picker {

// Requests outstanding per link: as many as the link delivers in
// WINDOW_TIME at its pace, from one up to REQUEST_WINDOW (two until its pace
// is known). A fast link stays busy while the peer reads and seals the
// chunks before them; a slow or shared one holds few, so that the chunks of
// a file spread over every peer that holds them and a request is fresh when
// it is served.
inline constexpr int REQUEST_WINDOW = 8;
inline constexpr std::chrono::milliseconds WINDOW_TIME{250};

// Chunks received and waiting for, or in, their write at once. At the limit
// no link is given new requests until a write ends, so a slow disk holds back
// the transfer instead of piling received chunks up in memory. Measured to
// disk, 4 GiB: 32 gave the receiver a peak of 68.6 MiB, 16 gives 52.0 MiB in
// the same time (8.4 s against 8.8 s).
inline constexpr int MAX_CHUNKS_WRITING = 16;

// A link's window of outstanding requests and its pace while busy.
struct linkPace {
  int outstanding = 0;  // requests sent on this link and not yet answered
  // The mean time between its chunks (zero until one came), and since when
  // it has been busy without delivering (which the stall watch measures
  // from too).
  std::chrono::steady_clock::duration chunkInterval{};
  std::chrono::steady_clock::time_point busySince;

  // Requests it may hold now (see REQUEST_WINDOW).
  int window() const;
  // A chunk asked of it came at `now`.
  void noteDelivery(std::chrono::steady_clock::time_point now);
};

// A chunk a link could be asked for, ranked by how many live links hold it
// (fewest first), then by its tie.
struct requestCandidate {
  std::uint32_t holders = 0;
  std::uint32_t tie = 0;
  const std::string* fileId = nullptr;
  std::int64_t offset = 0;
};

// The best `room` candidates of those offered, best first: what sorting every
// candidate would give, without holding them all (a manifest may announce
// millions of chunks).
class bestCandidates {
 public:
  explicit bestCandidates(std::size_t room) : room_(room) { best_.reserve(room + 1); }
  void offer(const requestCandidate& c);
  const std::vector<requestCandidate>& best() const { return best_; }
  std::size_t room() const { return room_; }

 private:
  std::size_t room_;
  std::vector<requestCandidate> best_;
};

// What became of a chunk that arrived on a link.
enum class delivery {
  unasked,  // not pending with that link: dropped, the request stays as it was
  taken,    // of the right length: to be written
  refused,  // of the wrong length: dropped, and asked of another holder
};

}  // namespace nubix::picker
