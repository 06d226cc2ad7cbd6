#pragma once
// What the relay still has to send a member that reads the room's changes
// (room_changes.h): the changes after the last one sent, in their order, at
// most MAX_QUEUED_CHANGES of them. A change that would have to be dropped
// drops them all and makes a full list due in their place, as the member's
// ask for one does; the full list, taken when it goes out, holds every change
// up to its number, so the queued ones up to it are not sent.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>

namespace nubix::tcp {

inline constexpr std::size_t MAX_QUEUED_CHANGES = 256;

class changeQueue {
 public:
  void Push(std::uint64_t seq, std::shared_ptr<const std::string> body);
  void AskFull() { fullDue_ = true; }
  // Whether a full list is to go next; true only once per list due.
  bool TakeFullDue() { return std::exchange(fullDue_, false); }
  // A full list holding the changes up to `seq` goes out: those are not sent.
  void FullSent(std::uint64_t seq);
  // The next change to send, or nothing.
  std::shared_ptr<const std::string> Next();

 private:
  std::deque<std::pair<std::uint64_t, std::shared_ptr<const std::string>>> queued_;
  bool fullDue_ = false;
};

}  // namespace nubix::tcp
