#pragma once
// The room client: joins a room at the relay and follows its member lists.

#include <asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "comm/comm.h"
#include "error/error.h"
#include "runtime/mailbox.h"
#include "tcp/control_message.h"

namespace nubix::tcp {

struct RoomMembership {
  // The relay connection, owned by the caller, who closes it to leave.
  std::shared_ptr<comm::Comm> c;
  // The newest member list not yet taken; closed when the relay connection ends.
  runtime::Mailbox<std::vector<PeerInfo>> peers;
};

// Dials the relay (within `timelimit`, 30 s by default), sends the join and
// starts the reader task that fills `peers`. A connection whose join cannot be
// sent is closed before the error is returned.
asio::awaitable<Result<RoomMembership>> JoinRoom(
    std::string address, std::string room, PeerInfo self,
    std::optional<std::chrono::milliseconds> timelimit = std::nullopt);

}  // namespace nubix::tcp
