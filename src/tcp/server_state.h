#pragma once
// The relay server's state.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "comm/comm.h"
#include "error/error.h"
#include "tcp/control_message.h"
#include "tcp/forwarder.h"
#include "tcp/join_rules.h"
#include "tcp/outbox.h"
#include "tcp/punch_asks.h"
#include "tcp/reach.h"
#include "tcp/room_changes.h"
#include "utils/wire_mode.h"

namespace nubix::tcp {

struct peerEntry {
  PeerInfo info;                     // as the member's join announced it
  std::shared_ptr<comm::Comm> conn;  // the member's connection
  std::shared_ptr<outbox> out;       // what is still to be sent to it
  // Of a member that joined with the relay extension: where its connection
  // came from and what it advertised (its ID unused: the key is the id).
  std::optional<ReachMember> reach;
  bool changes = false;  // it reads the room's changes (room_changes.h), not a full list per change
};

// Full lists to the members that read no changes go out at most once per
// FULL_LIST_PERIOD per room on average, FULL_LIST_BURST of them at once after
// a quiet spell: the few changes of a quiet room go out at once, and the
// changes of a busy one within a period go out together at its end.
inline constexpr std::chrono::milliseconds FULL_LIST_PERIOD{250};
inline constexpr int FULL_LIST_BURST = 4;

struct roomInfo {
  std::unordered_map<std::string, peerEntry> peers;     // by member id
  std::unordered_map<std::string, std::size_t> joined;  // members by JoinSource
  std::uint64_t snapshots = 0;                          // changes so far: the number of the newest
  punchAsks asks;                                       // of extended members, for a simultaneous open
  // The full list for members that read changes, encoded once for change
  // number `listSeq`; none once a change came after it.
  std::shared_ptr<const std::string> list;
  std::uint64_t listSeq = 0;
  // The pace of full lists to the members that read none of the changes: a
  // list may go once the time is no earlier than FULL_LIST_BURST - 1 periods
  // (fullListPeriod) before `fullPace`, which each list moves a period on
  // from the later of itself and the time; and whether a send is due then.
  std::chrono::steady_clock::time_point fullPace;
  bool fullDue = false;
};

// Why a join is refused, and whether for the joins from its source address.
struct joinRefusal {
  std::string why;
  bool fromSource = false;
};

// The room table and the relay's one lock.
struct roomMap {
  std::mutex Mutex;
  std::unordered_map<std::string, roomInfo> rooms;
};

// Shutdown state. Cancelling only records the stop in the trace log: the
// accept loop ends only when accepting fails, which closing the listener
// causes.
class stop {
 public:
  void Cancel() const;

  void setServer(std::shared_ptr<asio::ip::tcp::acceptor> listener);
  // Closes the listener (on its own strand), which ends the accept loop.
  void closeServer();

 private:
  std::mutex mu_;
  std::shared_ptr<asio::ip::tcp::acceptor> server_;  // stored once listening succeeded
};

// Owned through a shared_ptr: its connection tasks keep it alive, since they
// may outlive the accept loop.
class server : public std::enable_shared_from_this<server> {
 public:
  std::string host;
  std::string port;
  std::string debugLevel = "debug";
  // How long one send to a member may take before the member is cut off.
  std::chrono::steady_clock::duration sendTimeLimit = SEND_TIME_LIMIT;
  // Members a room holds at most; tests lower it.
  std::size_t roomCap = MAX_ROOM_MEMBERS;
  // How often full lists go to a room's members that read no changes at
  // most; tests that need a list per change make it 0.
  std::chrono::steady_clock::duration fullListPeriod = FULL_LIST_PERIOD;
  // Members a room holds at most from one source (JoinSource).
  std::size_t joinsPerAddress = MAX_ROOM_JOINS_PER_ADDRESS;
  // Whether joins with the relay extension get its answer (off with NUBIX_WIRE=plain).
  bool reachExtension = utils::WireExtensions();
  // Forwards links of extended members when set (WithForwarding).
  std::shared_ptr<forwarder> forwarding;
  roomMap rooms;
  stop stopper;

  asio::awaitable<Result<void>> start();

 private:
  asio::awaitable<Result<void>> run();
  asio::awaitable<void> selfCheck(std::string address);
  asio::awaitable<void> handleConnection(asio::ip::tcp::socket connection);
  // Enters a joined member into its room, as a change of it, or says why
  // not: its id is held by another live connection there, the room is full,
  // or it holds joinsPerAddress members from `source` already.
  std::optional<joinRefusal> admit(const std::string& room, const std::string& id, const std::string& source,
                                   peerEntry entry);
  // Takes a joined member out of its room, as a change of it: its own entry
  // only (not one that another connection holds under its id), and the count
  // of its source.
  void leave(const std::string& room, const std::string& id, const std::string& source,
             const std::shared_ptr<comm::Comm>& conn);

  // The room's lists (room_lists.cpp). Numbers a change of a room whose lock
  // is held and queues it for the members that read changes.
  void noteChange(roomInfo& info, RoomChange change);
  // Sends the members that read no changes the full list now, or once the
  // room's pace allows.
  void paceFullLists(const std::string& room);
  asio::awaitable<void> fullListsLater(std::string room);
  void sendFullLists(const std::string& room);
  // The full list for the members of `room` that read changes.
  std::optional<fullList> changesList(const std::string& room);
  fullListSource changesListOf(const std::string& room);

  // What a join's body tells under the relay extension, for a member whose
  // connection comes from `seen`: its reach and changes (reach_relay.cpp).
  void reachOf(std::string_view join, const std::string& seen, peerEntry& entry) const;
  // A later frame of an extended member: an ask for a simultaneous open with
  // another extended member of its room, which signals both once the other
  // asked too, or, of a member that reads changes, an ask for the full list
  // (reach_relay.cpp). Anything else is discarded.
  void laterFrame(const std::string& room, const std::string& id, const std::shared_ptr<comm::Comm>& conn,
                  std::string_view frame);
  // A later frame that asks to be forwarded with another extended member of
  // the room: true when it is one (taken or dropped), handing both tokens
  // once the other asked too (forward_relay.cpp).
  bool forwardAsked(const std::string& room, const std::string& id, const std::shared_ptr<comm::Comm>& conn,
                    std::string_view frame);
  template <class Arg>
  // Starts a task that keeps the server alive, on a strand near `near`.
  void spawnTask(asio::awaitable<void> (server::*task)(Arg), Arg arg, const asio::any_io_executor& near);
};

// Drops errors that only say the server was stopped or its listener closed.
Result<void> Ignore(Result<void> err);

bool containsSlice(const std::vector<std::string>& s, const std::string& e);

}  // namespace nubix::tcp
