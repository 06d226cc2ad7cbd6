#pragma once
// The room client: joins a room at the relay and follows its member lists:
// the full lists and, from a nubix relay, its changes (room_changes.h).

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "comm/comm.h"
#include "error/error.h"
#include "runtime/mailbox.h"
#include "tcp/control_message.h"
#include "tcp/reach.h"

namespace nubix::tcp {

// The newest members that a nubix relay told under the relay extension, for
// whoever takes the member lists: written before the list of the same frame
// is put in the mailbox.
class reachBoard {
 public:
  void Set(std::vector<ReachMember> members, bool forwards = false);
  // Nothing until the relay answered the extension (a plain relay never does).
  std::optional<std::vector<ReachMember>> Get() const;
  // Whether the newest answer said the relay forwards links.
  bool Forwards() const;

 private:
  mutable std::mutex mu_;
  std::optional<std::vector<ReachMember>> members_;
  bool forwards_ = false;
};

struct RoomMembership {
  // The relay connection, owned by the caller, who closes it to leave.
  std::shared_ptr<comm::Comm> c;
  // The newest member list not yet taken; closed when the relay connection ends.
  runtime::Mailbox<std::vector<PeerInfo>> peers;
  std::shared_ptr<reachBoard> reach = std::make_shared<reachBoard>();
  // Set, before `peers` closes, when a nubix relay refused the join for the
  // members of the room that join from this member's address.
  std::shared_ptr<std::atomic<bool>> refused = std::make_shared<std::atomic<bool>>(false);
};

struct JoinOptions {
  // Joins with the relay extension, advertising these addresses; nothing: the
  // plain join, and the lists are read as a plain member reads them.
  std::optional<std::vector<std::string>> advertise;
  // The relay connection's local port (comm::DialOptions), 0 for any.
  std::uint16_t fromPort = 0;
  // Called with the member a relay's signal names (reach_punch.h), on the
  // reader task: of an extended join only.
  std::function<void(const std::string&)> onSignal;
  // Called with the member and the token of a relay's answer to an ask to
  // be forwarded (reach_forward.h), on the reader task: of an extended join only.
  std::function<void(const std::string&, const std::string&)> onForward;
};

// Dials the relay (within `timelimit`, 30 s by default; with TCP keepalive),
// sends the join and starts the reader task that fills `peers`. An extended
// join reads the room's changes: the reader keeps the room's copy from them
// and asks the relay for the full list where a change does not follow. A connection
// whose join cannot be sent is closed before the error is returned.
asio::awaitable<Result<RoomMembership>> JoinRoom(
    std::string address, std::string room, PeerInfo self,
    std::optional<std::chrono::milliseconds> timelimit = std::nullopt, JoinOptions options = {});

}  // namespace nubix::tcp
