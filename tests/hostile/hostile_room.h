#pragma once
// A room under attack: a relay, an honest seeder and an honest receiver (real
// nubix processes), and a hostile member linked to both, all in the test's
// own network. The honest transfer runs while the hostile member does what a
// case makes it do; afterwards a late honest receiver fetches the same files
// from both, and the room is checked: the honest files arrive identical,
// nothing appears outside the output folders, every process keeps running and
// its memory stays bounded.

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hostile/hostile_peer.h"
#include "support/room_fixture.h"

namespace nubix::testing {

using hostile::Link;
using hostile::Seen;

inline constexpr std::int64_t MiB = 1 << 20;

// A file the hostile member offers, with its content, to serve it correctly
// when a case wants that.
struct OfferedFile {
  wire::FileManifestEntry entry;  // Have lists every chunk
  std::string content;
};

// Prints and records the resident memory of the process `who` (from /proc)
// and expects it below `boundKiB`. Under AddressSanitizer or
// ThreadSanitizer the bound is not checked: resident memory then counts the
// sanitizer's shadow (and quarantine).
void ExpectMemoryBelow(const std::string& who, pid_t pid, std::int64_t boundKiB);

// The CPU time (user and system) that the process `pid` has spent so far.
std::chrono::milliseconds CpuTime(pid_t pid);
// The peak resident memory of the process `pid` so far (VmHWM).
std::int64_t PeakMemoryKiB(pid_t pid);

class HostileRoom : public RoomFixture {
 public:
  struct Plan {
    bool read = true;  // the hostile links read what the members send
    // Answers messages on a link's reader thread.
    std::function<void(HostileRoom&, Link&, const wire::Message&)> respond;
  };

  // Starts the seeder, links the hostile member to it, starts the receiver
  // and links to it too.
  void StartRoom(const Plan& plan);
  // Waits for the honest transfer, then lets a late receiver fetch the files
  // and runs the room's checks. Attack threads run until it returns.
  void FinishAndCheck();
  void TearDown() override;

  // Runs `attack` on each link in a thread of its own until FinishAndCheck
  // has run its checks.
  void Attack(const std::function<void(HostileRoom&, Link&)>& attack);
  bool Done() const { return done_.load(); }
  // Returns once the room has been checked: an attack that holds its
  // connections open waits here.
  void WaitUntilDone();

  // Another member of the room, listed at `address`.
  std::unique_ptr<hostile::RelayMember> JoinAt(const std::string& address);
  // Another authenticated link to a member (the seeder or the receiver);
  // its waits go on while the room's processes keep working.
  std::unique_ptr<Link> OpenLink(const std::string& address, Link::Options options = {});
  // The honest processes running so far.
  std::vector<pid_t> RoomPids() const;
  // Patience with the room: `limit`, and then as long as its processes keep working.
  Patience WithRoom(std::chrono::milliseconds limit) const { return Patience(RoomPids(), limit); }

  OfferedFile Offer(const std::string& name, std::int64_t size, unsigned seed);
  // The chunk of an offered file at `offset`.
  static std::string ChunkOf(const OfferedFile& f, std::int64_t offset);
  static wire::Message Manifest(std::vector<wire::FileManifestEntry> entries);
  static wire::Message Have(const std::string& fileId, std::int64_t offset);
  static wire::Message Request(const std::string& fileId, std::int64_t offset);
  static wire::Message Chunk(const std::string& fileId, std::int64_t offset, std::string data);
  // The plaintext of a chunk block (wire/chunk_frame.h), and the
  // announcement of a member that takes them and tree paths and announces
  // nothing more (no proof of its key, no numbered envelopes: Link::Announce
  // sends those).
  static std::string Block(const std::string& fileId, std::int64_t offset, std::uint32_t total,
                           std::uint32_t position, std::string_view data);
  static std::string Announcement();

  // Files directly in the receiver's output folder (names only), without the
  // records that mark partial downloads.
  std::vector<std::string> ReceivedNames() const;
  fs::path ReceiverOut() const { return root() / "receiver" / "in"; }
  fs::path SeederDir() const { return root() / "seeder"; }
  // The bytes of a file, or nothing when it is missing.
  static std::optional<std::string> Content(const fs::path& p);
  static bool AllZero(const fs::path& p);

  std::unique_ptr<Process> seeder_, receiver_, late_;
  // Runs before the late receiver starts.
  std::function<void(HostileRoom&)> beforeLate_;
  // Floods that an attack has in place, and the case's word to end them.
  std::atomic<int> floodsUp_{0};
  std::atomic<bool> floodOver_{false};
  std::unique_ptr<hostile::RelayMember> member_;
  std::unique_ptr<Link> toSeeder_, toReceiver_;
  std::string seederAddr_, receiverAddr_;
  std::string seederId_, receiverId_;
  wire::FileManifestEntry honestBig_, honestSmall_;
  // The wait for the honest transfer (then on, a slice of this at a time,
  // while the room keeps working).
  std::chrono::milliseconds finishLimit_ = 90s;
  // Extra wait for the late receiver (it also has to outlast a silent link;
  // then on while the room keeps working).
  std::chrono::milliseconds lateLimit_ = 60s;
  bool lateOneTime_ = false;
  // Runs once the late receiver has started, with its address.
  std::function<void(HostileRoom&, const std::string&)> onLateReceiver_;
  std::vector<std::unique_ptr<Link>> extraLinks_;  // kept open until the room has been checked
  // Added to the environment of the seeder and the receiver.
  std::vector<std::string> memberEnv_;
  // The bound on each honest process's resident memory at the end.
  std::int64_t memoryBoundKiB_ = 256 * 1024;

 private:
  void checkTree();
  void checkAlive(const char* who, Process& p);
  void stopAttacks();

  std::atomic<bool> done_{false};
  std::mutex doneMu_;  // with doneSet_: wakes WaitUntilDone
  std::condition_variable doneSet_;
  std::vector<std::thread> attackers_;
};

}  // namespace nubix::testing
