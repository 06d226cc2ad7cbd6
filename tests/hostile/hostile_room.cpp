#include "hostile/hostile_room.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "utils/hash_file.h"
#include "utils/sha256.h"
#include "wire/chunk_frame.h"
#include "wire/extension.h"

namespace nubix::testing {
namespace {

const std::string kCode = "4821-hostile-room-code";
// Deliberately not a whole number of MiB: 41,955,385 bytes make 40 full chunks of 1 MiB and a last
// one of 12,345 bytes.
constexpr std::int64_t kBigSize = 40 * MiB + 12345;
constexpr std::int64_t kSmallSize = 1000;

std::string lowerCase(std::string s) {
  // The cast to unsigned char matters, since tolower is undefined for negative values, which bytes
  // above 127 can be.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string tail(const std::string& log, size_t n = 4000) {
  return log.size() > n ? log.substr(log.size() - n) : log;
}

// A field in KiB of /proc/<pid>/status ("VmRSS:", "VmHWM:"), or -1.
std::int64_t statusKiB(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The field must start the line. For "VmRSS:   5120 kB", stoll skips the blanks, stops at the
    // unit and gives 5120.
    if (line.rfind(field, 0) == 0) return std::stoll(line.substr(field.size()));
  }
  return -1;
}

}  // namespace

std::int64_t PeakMemoryKiB(pid_t pid) { return statusKiB(pid, "VmHWM:"); }

void ExpectMemoryBelow(const std::string& who, pid_t pid, [[maybe_unused]] std::int64_t boundKiB) {
  std::int64_t rss = statusKiB(pid, "VmRSS:"), peak = PeakMemoryKiB(pid);
  std::printf("%s: VmRSS %lld KiB, VmHWM %lld KiB\n", who.c_str(), static_cast<long long>(rss),
              static_cast<long long>(peak));
  ::testing::Test::RecordProperty(who + "_rss_kib", std::to_string(rss));
  ::testing::Test::RecordProperty(who + "_peak_kib", std::to_string(peak));
  // Catches the -1 of a process that is gone, which would otherwise pass any upper bound.
  EXPECT_GT(rss, 0) << who;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Only the current resident memory is held to the bound; the peak is printed and recorded.
  EXPECT_LT(rss, boundKiB) << who << " holds " << rss << " KiB";
#endif
}

std::chrono::milliseconds CpuTime(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name (which ends at the last ')'): state is the
  // 3rd field, utime and stime the 14th and 15th.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long long user = 0, system = 0;
  // The text now begins at the 3rd field, so the count does too, and i matches the field numbers
  // of /proc.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stoll(field);
    if (i == 15) system = std::stoll(field);
  }
  // Clock ticks to milliseconds: at 100 ticks a second, 250 ticks give 2500 ms.
  return std::chrono::milliseconds((user + system) * 1000 / sysconf(_SC_CLK_TCK));
}

void HostileRoom::StartRoom(const Plan& plan) {
  MakeFile("seeder", "honest.bin", kBigSize, 101);
  MakeFile("seeder", "small.txt", kSmallSize, 102);
  MakeFile("pristine", "honest.bin", kBigSize, 101);
  MakeFile("pristine", "small.txt", kSmallSize, 102);
  seeder_ = Member("seeder", {"send", "--code", kCode, "honest.bin", "small.txt"}, memberEnv_);
  ASSERT_TRUE(seeder_->WaitFor("seeding small.txt")) << seeder_->Stderr();

  auto member = hostile::RelayMember::Join(relay(), kCode);
  ASSERT_TRUE(member.has_value()) << member.error().Message();
  member_ = std::move(*member);
  auto listed =
      member_->WaitFor([](const hostile::Members& m) { return m.size() == 1 && !m[0].Addr.empty(); });
  ASSERT_TRUE(listed) << "the seeder never appeared in the room";
  seederAddr_ = (*listed)[0].Addr;
  seederId_ = (*listed)[0].ID;

  Link::Options options;
  options.read = plan.read;
  if (plan.respond) {
    options.respond = [this, respond = plan.respond](Link& l, const wire::Message& m) {
      respond(*this, l, m);
    };
  }
  // The seeder's manifest names the honest files; a link that does not read
  // learns them from a reading link of its own.
  {
    auto probe = OpenLink(seederAddr_);
    // A member of the extension sends its manifest after the peer's first message.
    ASSERT_TRUE(probe->Send(Manifest({})));
    ASSERT_TRUE(
        probe->WaitFor([](const std::vector<Seen>& s) { return hostile::FirstManifest(s).has_value(); }));
    auto manifest = *hostile::FirstManifest(probe->Received());
    for (const auto& e : manifest.Files) (e.Name == "honest.bin" ? honestBig_ : honestSmall_) = e;
    ASSERT_EQ(honestBig_.Size, kBigSize);
    ASSERT_EQ(honestSmall_.Size, kSmallSize);
  }
  toSeeder_ = OpenLink(seederAddr_, options);

  fs::create_directories(ReceiverOut());
  receiver_ = Member("receiver", {"--out", "in", kCode}, memberEnv_);
  listed = member_->WaitFor([&](const hostile::Members& m) {
    for (const auto& p : m) {
      if (p.ID != seederId_ && !p.Addr.empty()) return true;
    }
    return false;
  });
  ASSERT_TRUE(listed) << "the receiver never appeared in the room";
  for (const auto& p : *listed) {
    if (p.ID != seederId_) {
      receiverAddr_ = p.Addr;
      receiverId_ = p.ID;
    }
  }
  toReceiver_ = OpenLink(receiverAddr_, options);
}

std::unique_ptr<hostile::RelayMember> HostileRoom::JoinAt(const std::string& address) {
  auto member = hostile::RelayMember::Join(relay(), kCode, address);
  EXPECT_TRUE(member.has_value()) << "joining at " << address << ": " << member.error().Message();
  // ASSERT macros work only in functions returning void, so a failure leaves by exception. On the
  // test's own thread GoogleTest reports it; escaping from an attack thread, it would terminate
  // the program.
  if (!member) throw std::runtime_error("no join");
  return std::move(*member);
}

std::vector<pid_t> HostileRoom::RoomPids() const {
  std::vector<pid_t> pids;
  // Processes not yet started are skipped, so the answer depends on when it is asked: a link
  // opened before the receiver starts watches the seeder alone.
  for (const auto* p : {&seeder_, &receiver_, &late_}) {
    if (*p) pids.push_back((*p)->Pid());
  }
  return pids;
}

std::unique_ptr<Link> HostileRoom::OpenLink(const std::string& address, Link::Options options) {
  // A watch list given by the caller is kept as it is.
  if (options.watch.empty()) options.watch = RoomPids();
  auto link = Link::Open(address, kCode, std::move(options));
  EXPECT_TRUE(link.has_value()) << "linking to " << address << ": " << link.error().Message();
  if (!link) throw std::runtime_error("no link");
  return std::move(*link);
}

void HostileRoom::Attack(const std::function<void(HostileRoom&, Link&)>& attack) {
  for (Link* l : {toReceiver_.get(), toSeeder_.get()}) {
    // Each thread gets its own copy of `attack`, but whatever that captured by reference is shared
    // by both and needs its own synchronization. The links must already exist, as their pointers
    // are used unchecked.
    attackers_.emplace_back([this, attack, l] { attack(*this, *l); });
  }
}

void HostileRoom::WaitUntilDone() {
  std::unique_lock lock(doneMu_);
  doneSet_.wait(lock, [this] { return done_.load(); });
}

void HostileRoom::stopAttacks() {
  {
    std::lock_guard lock(doneMu_);
    done_ = true;
  }
  doneSet_.notify_all();
  for (auto& t : attackers_) t.join();
  attackers_.clear();
}

void HostileRoom::FinishAndCheck() {
  // A new Patience is made for each wait, so each starts with its full limit and with the
  // processes running by then.
  auto finish = WithRoom(finishLimit_);
  ASSERT_TRUE(receiver_->WaitFor("honest.bin complete and verified", Process::Stream::err, finish))
      << tail(receiver_->Stderr());
  auto small = WithRoom(30s);
  ASSERT_TRUE(receiver_->WaitFor("small.txt complete and verified", Process::Stream::err, small))
      << tail(receiver_->Stderr());

  // A receiver that comes later still gets everything, from both.
  if (beforeLate_) beforeLate_(*this);
  fs::create_directories(root() / "late" / "in");
  std::vector<std::string> args{"--out", "in"};
  if (lateOneTime_) args.push_back("--one-time");
  args.push_back(kCode);
  // Started without memberEnv_, unlike the seeder and the first receiver.
  late_ = Member("late", args);
  if (onLateReceiver_) {
    // Three others means seeder, receiver and late receiver. A member still present through JoinAt
    // counts as well, and is also handed to the callback.
    auto listed = member_->WaitFor([&](const hostile::Members& m) { return m.size() >= 3; });
    ASSERT_TRUE(listed) << "the late receiver never appeared in the room";
    for (const auto& p : *listed) {
      if (p.ID != seederId_ && p.ID != receiverId_) onLateReceiver_(*this, p.Addr);
    }
  }
  auto late = WithRoom(lateLimit_);
  if (lateOneTime_) {
    // With --one-time the process is expected to exit by itself with code 0, so its end is awaited
    // instead of its log lines. From here on EXPECT is used, so that a failure still reaches
    // stopAttacks.
    EXPECT_EQ(late_->Wait(late), 0) << tail(late_->Stderr());
  } else {
    EXPECT_TRUE(late_->WaitFor("honest.bin complete and verified", Process::Stream::err, late))
        << tail(late_->Stderr());
    auto lateSmall = WithRoom(30s);
    EXPECT_TRUE(late_->WaitFor("small.txt complete and verified", Process::Stream::err, lateSmall))
        << tail(late_->Stderr());
  }
  stopAttacks();

  for (const char* name : {"honest.bin", "small.txt"}) {
    EXPECT_TRUE(SameContent(root() / "pristine" / name, ReceiverOut() / name)) << "receiver's " << name;
    EXPECT_TRUE(SameContent(root() / "pristine" / name, root() / "late" / "in" / name)) << "late " << name;
    // The seeder's own files are compared too, to show that nothing the hostile member sent
    // changed the source.
    EXPECT_TRUE(SameContent(root() / "pristine" / name, SeederDir() / name)) << "seeder's " << name;
  }
  checkTree();
  checkAlive("seeder", *seeder_);
  checkAlive("receiver", *receiver_);
  if (!lateOneTime_) checkAlive("late receiver", *late_);
  ExpectMemoryBelow("seeder", seeder_->Pid(), memoryBoundKiB_);
  ExpectMemoryBelow("receiver", receiver_->Pid(), memoryBoundKiB_);
}

void HostileRoom::TearDown() {
  // An ASSERT that left FinishAndCheck early leaves the attack threads running. They hold raw
  // pointers to the links, so they must be joined before the links are destroyed.
  if (!done_) stopAttacks();
  // Links go before the rest because destroying one joins its reader, whose `respond` may still
  // use this room.
  extraLinks_.clear();
  toSeeder_.reset();
  toReceiver_.reset();
  member_.reset();
  late_.reset();
  receiver_.reset();
  seeder_.reset();
  RoomFixture::TearDown();
}

namespace {

// Whether `p` is below the folder `folder` (and not that folder).
bool below(const fs::path& p, const fs::path& folder) {
  auto relative = p.lexically_relative(folder);
  return !relative.empty() && relative != "." && *relative.begin() != "..";
}

}  // namespace

// Files may appear only in the output folders of the seeder (its working
// folder) and the receivers, with the trees received there, and in the
// test's own pristine copies; and no file anywhere bears the marker file's
// name.
void HostileRoom::checkTree() {
  const fs::path allowed[] = {SeederDir(), ReceiverOut(), root() / "late" / "in", root() / "pristine"};
  const fs::path trees[] = {SeederDir(), ReceiverOut(), root() / "late" / "in"};
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root(), ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path& p = it->path();
    if (lowerCase(p.filename().string()) == "nubix-marked-files.txt") ADD_FAILURE() << "marker file at " << p;
    if (it->is_directory() && !it->is_symlink()) {  // a link is checked where it stands, like a file
      bool inside = p == root() / "receiver" || p == root() / "late";
      for (const auto& a : allowed) inside = inside || p == a;
      for (const auto& t : trees) inside = inside || below(p, t);
      EXPECT_TRUE(inside) << "folder outside the output folders: " << p;
      if (!inside) it.disable_recursion_pending();
      continue;
    }
    bool inside = false;
    for (const auto& a : allowed) inside = inside || p.parent_path() == a;
    for (const auto& t : trees) inside = inside || below(p, t);
    EXPECT_TRUE(inside) << "file outside the output folders: " << p;
  }
}

void HostileRoom::checkAlive(const char* who, Process& p) {
  // A wait of 0 ms only polls: it yields an exit code if the process has ended, and nothing while
  // it runs.
  EXPECT_FALSE(p.Wait(0ms).has_value()) << who << " ended:\n" << tail(p.Stderr());
}

OfferedFile HostileRoom::Offer(const std::string& name, std::int64_t size, unsigned seed) {
  // The local file is named after the seed, so a `name` with odd path parts only reaches the
  // manifest entry and never the test's own disk. Offers with the same seed share one file.
  std::string file = "offered-" + std::to_string(seed);
  fs::path p = MakeFile("pristine", file, size, seed);
  OfferedFile f;
  f.content = *Content(p);
  f.entry.Name = name;
  f.entry.Size = size;
  f.entry.ID = utils::SHA256(name + ":" + std::to_string(size));
  auto digest = utils::HashFile(p.string(), "xxhash");
  if (digest) f.entry.Hash = *digest;
  // One offset per started MiB: a size of 2,500,000 gives 0, 1048576 and 2097152, and a size of 0
  // gives none.
  for (std::int64_t o = 0; o < size; o += MiB) f.entry.Have.push_back(o);
  return f;
}

std::string HostileRoom::ChunkOf(const OfferedFile& f, std::int64_t offset) {
  // The last chunk is cut to what remains: for a size of 2,500,000, offset 2097152 gives 402,848
  // bytes. An offset past the end makes substr throw.
  return f.content.substr(static_cast<size_t>(offset),
                          static_cast<size_t>(std::min<std::int64_t>(MiB, f.entry.Size - offset)));
}

wire::Message HostileRoom::Manifest(std::vector<wire::FileManifestEntry> entries) {
  wire::Message m;
  m.Type = "manifest";
  m.Files = std::move(entries);
  return m;
}

wire::Message HostileRoom::Have(const std::string& fileId, std::int64_t offset) {
  wire::Message m;
  m.Type = "have";
  m.FileID = fileId;
  m.Offset = offset;
  return m;
}

wire::Message HostileRoom::Request(const std::string& fileId, std::int64_t offset) {
  wire::Message m = Have(fileId, offset);
  m.Type = "request";
  return m;
}

wire::Message HostileRoom::Chunk(const std::string& fileId, std::int64_t offset, std::string data) {
  wire::Message m = Have(fileId, offset);
  m.Type = "chunk";
  m.Data = std::move(data);
  return m;
}

std::string HostileRoom::Block(const std::string& fileId, std::int64_t offset, std::uint32_t total,
                               std::uint32_t position, std::string_view data) {
  std::string out;
  wire::AppendBlockHeader(out, fileId, offset, total, position);
  out.append(data);
  return out;
}

std::string HostileRoom::Announcement() {
  // Plain JSON, to be sent with SendPlaintext. That leaves the link's numbering off, so later
  // envelopes stay unnumbered.
  return R"({"type":"nubix","nubix":{"version":1,"features":{"blocks":1,"paths":1}}})";
}

std::vector<std::string> HostileRoom::ReceivedNames() const {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(ReceiverOut())) {
    std::string name = e.path().filename().string();
    if (!name.ends_with(".nubix-part")) names.push_back(std::move(name));
  }
  // Directory order is unspecified, so sorting lets a case compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> HostileRoom::Content(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

bool HostileRoom::AllZero(const fs::path& p) {
  auto c = Content(p);
  // An empty file counts as all zero; a missing one does not.
  return c && c->find_first_not_of('\0') == std::string::npos;
}

}  // namespace nubix::testing
