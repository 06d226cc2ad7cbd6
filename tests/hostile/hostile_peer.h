#pragma once
// A hostile member of a room, built from the system's own pieces: the relay
// control messages, the key exchange of the handshake, the envelopes and the
// peer message codec. It joins a room like any member and authenticates links
// to the others like any member, and then says whatever a test makes it say,
// including what an honest peer never would.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "error/error.h"
#include "hostile/wire.h"
#include "tcp/control_message.h"
#include "wire/message.h"

namespace nubix::hostile {

using Members = std::vector<tcp::PeerInfo>;

// Membership of a room at a relay. The join names an id of its own and, by
// default, an empty address, so members never dial this one; it dials them.
// With an address, the room lists this member at it (whoever listens there).
class RelayMember {
 public:
  // Joins under `id`, or a fresh random one.
  static Result<std::unique_ptr<RelayMember>> Join(const std::string& relay, const std::string& code,
                                                   const std::string& address = "", std::string id = "");
  ~RelayMember();

  const std::string& ID() const { return id_; }
  // The newest member list, once `accept` holds for it (others than this one).
  std::optional<Members> WaitFor(const std::function<bool(const Members&)>& accept,
                                 std::chrono::milliseconds limit = 20s);

 private:
  RelayMember() = default;
  void read();

  std::string id_;
  Wire wire_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable changed_;
  Members newest_;
};

// What a link received: a decoded message (a chunk's data dropped, its
// length kept).
struct Seen {
  wire::Message message;
  size_t dataSize = 0;
};

// One authenticated connection to a member, dialled by this side (the
// handshake's initiator). A reader thread decodes what the member sends,
// unless the link is told to read nothing.
class Link {
 public:
  struct Options {
    bool read = true;  // false: never read, so the member's writes pile up
    // Called on the reader thread for each message, before it is recorded.
    std::function<void(Link&, const wire::Message&)> respond;
    // The processes under test: the link's waits (the handshake reply,
    // WaitFor, WaitForEnd, and on a link that reads, its frames' writes) go
    // on past their limit while these keep working. (A member may stop
    // reading from a link that does not read, and should.)
    std::vector<pid_t> watch;
  };

  static Result<std::unique_ptr<Link>> Open(const std::string& address, const std::string& code,
                                            Options options);
  static Result<std::unique_ptr<Link>> Open(const std::string& address, const std::string& code) {
    return Open(address, code, Options{});
  }
  ~Link();

  // A message, encoded, encrypted with the link key and framed, as an honest
  // peer sends one.
  Result<void> Send(const wire::Message& m);
  // Any plaintext, encrypted and framed.
  Result<void> SendPlaintext(std::string_view text);
  // Any frame payload (an envelope or not).
  Result<void> SendFrame(std::string_view payload);

  // The key confirmation and numbered envelopes of members that announce
  // "confirm" and "seq". Announce sends the full announcement with `proof`
  // (by default this side's right one: it dialed) and numbers what follows
  // both ways: Seal takes this side's next number, SendPlaintext too, and
  // the reader opens the member's frames after its announcement by number.
  // Proof(false) is the proof the member's side would give.
  std::string Proof(bool dialer = true) const;
  Result<void> Announce(std::optional<std::string> proof = std::nullopt);
  Result<std::string> Seal(std::string_view plaintext);
  // The member's frames as they arrived, up to 64 KiB each (a frame of its
  // own, to send back to it).
  std::vector<std::string> Frames();
  // Bytes straight onto the connection.
  Result<void> SendRaw(std::string_view bytes, std::chrono::milliseconds limit = 10s);

  // Everything received so far, and a wait for a condition on it.
  std::vector<Seen> Received();
  bool WaitFor(const std::function<bool(const std::vector<Seen>&)>& done,
               std::chrono::milliseconds limit = 20s);
  // Whether the member ended the link (or it failed).
  bool Ended();
  bool WaitForEnd(std::chrono::milliseconds limit = 20s);

 private:
  Link() = default;
  void read();
  // Waits on changed_ until `done` holds, for `limit` and then as long as the
  // watched processes keep working.
  bool waitPatiently(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done,
                     std::chrono::milliseconds limit);

  Wire wire_;
  std::string key_;
  std::string transcript_;
  Options options_;
  std::atomic<bool> numbered_{false};
  std::atomic<std::uint64_t> nextSent_{0};
  std::vector<std::string> frames_;
  std::mutex writeMu_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Seen> seen_;
  bool ended_ = false;
};

// The first manifest a link received (the member's), if any.
std::optional<wire::Message> FirstManifest(const std::vector<Seen>& seen);

}  // namespace nubix::hostile
