// Frames over loopback: format, limits, end of stream, deadlines, concurrent
// writers and closing.

#include "comm/comm.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "runtime/spawn.h"
#include "support/log_capture.h"
#include "support/loopback.h"

namespace nubix::comm {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using ::testing::HasSubstr;
using testing::LogCapture;
using testing::MakeCommPair;
using testing::MakeRawPair;
using testing::WriteRaw;

// The same size and seed give the same bytes, so the receiving side can rebuild what was sent
// instead of keeping it. Unsigned arithmetic wraps by definition, and the top byte is taken
// because the low bits of such a generator repeat after short cycles.
std::string Pattern(size_t size, unsigned seed) {
  std::string s(size, '\0');
  unsigned x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// The length follows the magic as four bytes, lowest first: 8193 is 0x2001 and goes out as 01 20
// 00 00.
std::string Header(std::uint32_t length) {
  std::string h(MAGIC_BYTES);
  for (int i = 0; i < 4; ++i) h += static_cast<char>((length >> (8 * i)) & 0xff);
  return h;
}

class FrameSizes : public ::testing::TestWithParam<size_t> {};

TEST_P(FrameSizes, PayloadArrivesWholeAndAlone) {
  auto [sender, receiver] = MakeCommPair();
  std::string payload = Pattern(GetParam(), 7);
  auto [sent, got, after] = runtime::BlockOn(
      [&]() -> asio::awaitable<std::tuple<Result<size_t>, Result<std::string>, Result<std::string>>> {
        // Big frames need both sides at once.
        auto [w, r] = co_await (sender->Write(payload) && receiver->Receive());
        // Closing the sender makes the second Receive meet the end of the stream, which shows that
        // nothing followed the frame.
        sender->Close();
        auto next = co_await receiver->Receive();
        co_return std::tuple{w, r, next};
      });
  ASSERT_TRUE(sent.has_value()) << sent.error().Message();
  // The count includes the header: four bytes of magic and four of length.
  EXPECT_EQ(*sent, payload.size() + 8);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  // Compared inside EXPECT_TRUE, so that a mismatch does not print payloads of up to 64 MiB.
  EXPECT_TRUE(*got == payload) << "payload of " << payload.size() << " bytes differs";
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(after.error().Message(), "EOF");
}

// An empty payload is a valid frame, and so is one of exactly MAX_MESSAGE_SIZE; the refusals below
// begin one byte above it.
INSTANTIATE_TEST_SUITE_P(Comm, FrameSizes, ::testing::Values(0, 1, 5, 65'536, 1'400'000, MAX_MESSAGE_SIZE));

// The payload reaches the caller without a copy, with room to be opened and
// parsed where it lies.
TEST(CommWire, PayloadKeepsItsSpareCapacity) {
  auto [sender, receiver] = MakeCommPair();
  for (size_t size : {0u, 5u, 1'400'000u}) {
    std::string payload = Pattern(size, 3);
    // The capacity is read inside the coroutine, from the string that Receive returned, because a
    // copy of it could have less room. A failed or altered payload gives 0.
    auto capacity = runtime::BlockOn([&]() -> asio::awaitable<size_t> {
      auto [w, r] = co_await (sender->Write(payload) && receiver->Receive());
      co_return r&&* r == payload ? r->capacity() : 0;
    });
    EXPECT_GE(capacity, size + READ_SPARE_CAPACITY) << size;
  }
}

TEST(CommWire, FiveBytePayloadIsThirteenBytesOnTheWire) {
  auto pair = MakeRawPair();
  auto n = runtime::BlockOn(pair.comm->Write("hello"));
  ASSERT_TRUE(n.has_value()) << n.error().Message();
  EXPECT_EQ(*n, 13u);
  // ReadRawToEnd needs the stream to end.
  pair.comm->Close();
  // The explicit length of 13 is needed because the zero bytes of the length field would end a
  // plain C string early.
  EXPECT_EQ(testing::ReadRawToEnd(pair.raw), std::string("vexo\x05\x00\x00\x00hello", 13));
}

struct Refusal {
  std::string name;
  std::string bytes;
  std::string error;
  bool logged;                             // the error's text is also logged at debug level
  std::uint32_t limit = MAX_MESSAGE_SIZE;  // the largest payload the Receive accepts
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class Refusals : public ::testing::TestWithParam<Refusal> {};

// The peer's side stays open, so a Receive that wanted more than the header would block here
// instead of returning the error.
TEST_P(Refusals, ReadFailsWithoutWaitingForMore) {
  const Refusal& c = GetParam();
  LogCapture log;
  auto pair = MakeRawPair();
  WriteRaw(pair.raw, c.bytes);  // the peer stays open and sends nothing more
  auto r = runtime::BlockOn(pair.comm->Receive(c.limit));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), c.error);
  EXPECT_EQ(log.Text().find("[debug]") != std::string::npos, c.logged) << log.Text();
  if (c.logged) {
    EXPECT_THAT(log.Text(), HasSubstr(": " + c.error + "\n"));
  }
}

// The refused bytes are shown in hex: 47455420 is "GET ", and 7665784f is "vexO", wrong only in
// the case of its last letter. The length is read as unsigned, so four bytes of 0xff give
// 4294967295 and not a negative number that would pass the limit. These length errors are logged,
// the magic ones are not.
INSTANTIATE_TEST_SUITE_P(
    Comm, Refusals,
    ::testing::Values(
        Refusal{"http", "GET / HTTP/1.1\r\n", "initial bytes are not magic: 47455420", false},
        Refusal{"magic_only_prefix", "vexO", "initial bytes are not magic: 7665784f", false},
        Refusal{"over_limit", Header(MAX_MESSAGE_SIZE + 1), "message too large: 67108865 > 67108864", true},
        Refusal{"max_length_field", Header(0xffffffffu), "message too large: 4294967295 > 67108864", true},
        // A smaller limit of the caller's refuses at the header, even a frame
        // that is within the largest limit and whose body never comes.
        Refusal{"over_call_limit", Header(8193), "message too large: 8193 > 8192", true, 8192},
        Refusal{"largest_frame_over_call_limit", Header(MAX_MESSAGE_SIZE),
                "message too large: 67108864 > 8192", true, 8192}),
    [](const auto& info) { return info.param.name; });

struct Ending {
  std::string name;
  std::string bytes;  // sent before the peer closes its side
  int frames;         // whole frames that arrive first
  std::string error;
  ErrorKind kind;
  std::string logLine;
};

void PrintTo(const Ending& c, std::ostream* os) { *os << c.name; }

class Endings : public ::testing::TestWithParam<Ending> {};

TEST_P(Endings, EndOfStreamIsReportedByPosition) {
  const Ending& c = GetParam();
  LogCapture log;
  auto pair = MakeRawPair();
  WriteRaw(pair.raw, c.bytes);
  // Only the sending half is closed: the Comm still gets the bytes already written and then sees
  // the end of the stream.
  pair.raw.shutdown(asio::ip::tcp::socket::shutdown_send);
  // Frames are counted until the first failure, and r then holds that failure for the checks
  // below.
  int frames = 0;
  Result<std::string> r;
  while ((r = runtime::BlockOn(pair.comm->Receive())).has_value()) ++frames;
  EXPECT_EQ(frames, c.frames);
  EXPECT_EQ(r.error().Message(), c.error);
  EXPECT_EQ(r.error().Kind(), c.kind);
  EXPECT_THAT(log.Text(), HasSubstr(c.logLine));
}

// Ten bytes: eight of header and two of payload.
const std::string kFrame = Header(2) + "hi";

// The error depends on where the stream stops. Between two pieces (magic, length, body) it is a
// plain EOF, even when the frame has begun, as in "after_magic"; within a piece it is unexpected.
// The log line tells the header, "initial", from the body, "consecutive".
INSTANTIATE_TEST_SUITE_P(
    Comm, Endings,
    ::testing::Values(
        Ending{"nothing", "", 0, "EOF", ErrorKind::eof, "initial read error: EOF\n"},
        Ending{"between_frames", kFrame + kFrame, 2, "EOF", ErrorKind::eof, "initial read error: EOF\n"},
        Ending{"inside_magic", "vex", 0, "unexpected EOF", ErrorKind::unexpected_eof,
               "initial read error: unexpected EOF\n"},
        Ending{"after_magic", kFrame + "vexo", 1, "EOF", ErrorKind::eof, "initial read error: EOF\n"},
        Ending{"inside_length", "vexo\x05", 0, "unexpected EOF", ErrorKind::unexpected_eof,
               "initial read error: unexpected EOF\n"},
        Ending{"inside_length_in_one_piece", std::string("vexo\x05\x00\x00", 7), 0, "unexpected EOF",
               ErrorKind::unexpected_eof, "initial read error: unexpected EOF\n"},
        Ending{"before_body", Header(5), 0, "EOF", ErrorKind::eof, "consecutive read error: EOF\n"},
        Ending{"inside_body", Header(5) + "hel", 0, "unexpected EOF", ErrorKind::unexpected_eof,
               "consecutive read error: unexpected EOF\n"}),
    [](const auto& info) { return info.param.name; });

// Many tasks send on one Comm at once; every frame arrives whole, and each
// writer's frames arrive in its own order.
class ConcurrentWriters : public ::testing::TestWithParam<int> {};

// The prefix "writer:seq:" tells the receiver which frame to rebuild for comparison. Sizes are
// spread below 300,000 bytes: writer 1 with seq 2 gets 15,838 + 104,729 = 120,567 bytes of
// pattern.
std::string WriterFrame(int writer, int seq) {
  return std::to_string(writer) + ":" + std::to_string(seq) + ":" +
         Pattern(static_cast<size_t>((seq * 7919 + writer * 104729) % 300'000), writer * 100'000 + seq);
}

TEST_P(ConcurrentWriters, FramesNeverInterleave) {
  const int writers = GetParam();
  const int perWriter = 200;
  auto [sender, receiver] = MakeCommPair();
  // Each task reports through its promise, an empty string for success, so the outcome is checked
  // on the test's own thread.
  std::vector<std::promise<std::string>> done(writers);
  for (int w = 0; w < writers; ++w) {
    runtime::Spawn([w, sender = sender, &done, perWriter]() -> asio::awaitable<void> {
      std::string failure;
      for (int i = 0; i < perWriter && failure.empty(); ++i) {
        std::string frame = WriterFrame(w, i);
        auto r = co_await sender->Write(frame);
        if (!r) {
          failure = r.error().Message();
        } else if (*r != frame.size() + 8) {
          failure = "count " + std::to_string(*r) + " for a frame of " + std::to_string(frame.size());
        }
      }
      done[w].set_value(failure);
    });
  }
  std::vector<int> next(writers, 0);
  // Reading has to go on while the tasks write, or they would stall once the socket buffers are
  // full. The exact number of frames is awaited, 1,600 for eight writers.
  for (int n = 0; n < writers * perWriter; ++n) {
    auto r = runtime::BlockOn(receiver->Receive());
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    // stoi stops at the first colon and so yields the writer's number. The range is checked before
    // it is used as an index.
    int w = std::stoi(*r);
    ASSERT_GE(w, 0);
    ASSERT_LT(w, writers);
    // Frames of different writers may come in any order, but each has to be the next one of its
    // own writer.
    ASSERT_TRUE(*r == WriterFrame(w, next[w]))
        << "frame " << n << " is not writer " << w << "'s frame " << next[w];
    ++next[w];
  }
  for (auto& d : done) {
    auto f = d.get_future();
    // Waiting with a limit first turns a stuck writer into a failure; get() alone would hang.
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(f.get(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Comm, ConcurrentWriters, ::testing::Values(2, 8));

// Sealed sends from many tasks at once: the order in which the seals run is
// the order of the frames on the wire, so a counter taken in the seal arrives
// counting up; a failed seal queues nothing.
TEST(CommSealed, SealsRunInTheOrderOfTheWire) {
  const int writers = 8, perWriter = 100;
  auto [sender, receiver] = MakeCommPair();
  // Neither atomic nor locked: the count relies on the Comm running one seal at a time.
  std::uint64_t counter = 0;  // touched only inside the seals
  const Comm::Seal number = [&counter](std::string& payload) -> Result<void> {
    // Overwrites the eight "#" with as many digits, so 42 becomes "00000042" and the payload keeps
    // its size.
    payload.replace(0, 8, fmt::format("{:08}", counter++));
    return {};
  };
  std::vector<std::promise<std::string>> done(writers);
  for (int w = 0; w < writers; ++w) {
    // The tasks hold the seal and the promises by reference, so both have to outlive them.
    runtime::Spawn([w, sender = sender, &done, &number, perWriter]() -> asio::awaitable<void> {
      std::string failure;
      for (int i = 0; i < perWriter && failure.empty(); ++i) {
        std::string frame = "########" + WriterFrame(w, i).substr(0, 70'000);
        if (auto r = co_await sender->SendSealed(frame, number); !r) failure = r.error().Message();
      }
      done[w].set_value(failure);
    });
  }
  for (int n = 0; n < writers * perWriter; ++n) {
    auto r = runtime::BlockOn(receiver->Receive());
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    // The counter starts at 0, so the frame received as number n has to carry n. A seal that ran
    // before its frame had a fixed place in the queue would break this.
    ASSERT_EQ(r->substr(0, 8), fmt::format("{:08}", n)) << "frame " << n << " went out of its seal's order";
  }
  for (auto& d : done) {
    auto f = d.get_future();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(f.get(), "");
  }
  std::string refused = "never sent";
  const Comm::Seal fail = [](std::string&) -> Result<void> { return Fail("no key"); };
  auto r = runtime::BlockOn(sender->SendSealed(refused, fail));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "no key");
  // The failing seal leaves the counter alone, so this frame gets number 800 after the 8 * 100
  // before it. Receiving "00000800after" next shows that the refused payload was not sent.
  std::string last = "########after";
  ASSERT_TRUE(runtime::BlockOn(sender->SendSealed(last, number)));
  auto after = runtime::BlockOn(receiver->Receive());
  ASSERT_TRUE(after.has_value()) << after.error().Message();
  EXPECT_EQ(*after, fmt::format("{:08}after", writers * perWriter)) << "the refused frame went out";
}

TEST(CommClose, WakesBlockedReaderAndFailsLaterWrites) {
  LogCapture log;
  auto pair = MakeRawPair();
  std::atomic<bool> firstArrived{false};
  std::promise<Result<std::string>> second;
  // The first Receive shows that the reader is running; the second has no data to return and can
  // only end through Close.
  runtime::Spawn([c = pair.comm, &firstArrived, &second]() -> asio::awaitable<void> {
    auto first = co_await c->Receive();
    firstArrived = first.has_value();
    second.set_value(co_await c->Receive());
  });
  WriteRaw(pair.raw, kFrame);
  auto until = std::chrono::steady_clock::now() + 10s;
  while (!firstArrived && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  // From here on the task is in its second Receive or about to enter it, and Close has to end it
  // in both cases.
  ASSERT_TRUE(firstArrived);

  pair.comm->Close();
  auto f = second.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready) << "Close did not wake the reader";
  auto r = f.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "use of closed network connection");
  EXPECT_TRUE(r.error().Is(ErrorKind::closed));

  auto w = runtime::BlockOn(pair.comm->Send("late"));
  ASSERT_FALSE(w.has_value());
  // The message gains a prefix on the way through Send, but the kind stays closed, so callers can
  // test the kind rather than the text.
  EXPECT_EQ(w.error().Message(), "connection.Write failed: use of closed network connection");
  EXPECT_TRUE(w.error().Is(ErrorKind::closed));

  // Taken after the first Close and the failed Send, so whatever the second Close logged would
  // show as a difference.
  std::string before = log.Text();
  pair.comm->Close();
  auto again = runtime::BlockOn(pair.comm->Send("flush"));  // runs after the second Close on the strand
  EXPECT_FALSE(again.has_value());
  EXPECT_EQ(log.Text(), before) << "second Close logged";
  // Neither "late" nor "flush" reached the peer.
  EXPECT_EQ(testing::ReadRawToEnd(pair.raw), "");
}

// A released socket holds what came after the frames read, unread; the Comm
// is closed from then on, and a second release gets nothing.
TEST(CommRelease, TheSocketKeepsWhatFollowsTheFramesRead) {
  auto pair = MakeRawPair();
  // Frame and tail are sent together, so the tail may already be waiting when the frame is read. A
  // Comm that read ahead into a buffer of its own would keep it from the released socket.
  WriteRaw(pair.raw, kFrame + "bytes after the frame");
  auto first = runtime::BlockOn(pair.comm->Receive());
  ASSERT_TRUE(first.has_value());
  auto socket = runtime::BlockOn(pair.comm->Release());
  ASSERT_TRUE(socket.has_value());
  // Ends the stream, so that ReadRawToEnd on the released socket returns.
  pair.raw.shutdown(asio::ip::tcp::socket::shutdown_send);
  EXPECT_EQ(testing::ReadRawToEnd(*socket), "bytes after the frame");
  EXPECT_FALSE(runtime::BlockOn(pair.comm->Release()).has_value());
  auto late = runtime::BlockOn(pair.comm->Send("late"));
  ASSERT_FALSE(late.has_value());
  EXPECT_TRUE(late.error().Is(ErrorKind::closed));
}

TEST(CommDeadlines, BodyMustArriveWithinTheBodyLimit) {
  LogCapture log;
  auto pair = MakeRawPair(TimeLimits{.body = 200ms});
  // The header arrives whole and declares ten bytes, of which three come, so it is the body's
  // limit that runs out.
  WriteRaw(pair.raw, Header(10) + "abc");  // the rest never comes
  auto r = runtime::BlockOn(pair.comm->Receive());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "i/o timeout");
  EXPECT_TRUE(r.error().Is(ErrorKind::timeout));
  EXPECT_THAT(log.Text(), HasSubstr("consecutive read error: i/o timeout\n"));
}

TEST(CommDeadlines, BodyLimitOfOneFrameDoesNotBoundTheWaitForTheNext) {
  // The limit of 50 ms is well below the pause of 150 ms, so a deadline left over from the first
  // frame would fail the second Receive.
  auto pair = MakeRawPair(TimeLimits{.body = 50ms});
  WriteRaw(pair.raw, kFrame);
  ASSERT_TRUE(runtime::BlockOn(pair.comm->Receive()).has_value());
  // The first frame's body deadline passes while no Read runs.
  std::this_thread::sleep_for(150ms);
  WriteRaw(pair.raw, kFrame);
  auto r = runtime::BlockOn(pair.comm->Receive());
  EXPECT_TRUE(r.has_value()) << r.error().Message();
}

TEST(CommDeadlines, FreshConnectionWritesAreBounded) {
  // Nothing is received on this Comm before the Send, so the limit for fresh connections still
  // applies to its writes.
  auto pair = MakeRawPair(TimeLimits{.fresh = 300ms});
  std::string big(MAX_MESSAGE_SIZE, 'x');  // far more than the socket buffers hold; the peer never reads
  auto r = runtime::BlockOn(pair.comm->Send(big));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "connection.Write failed: i/o timeout");
  EXPECT_TRUE(r.error().Is(ErrorKind::timeout));
}

TEST(CommDeadlines, FirstReadClearsTheWriteDeadline) {
  auto [a, b] = MakeCommPair(TimeLimits{.fresh = 100ms});
  std::promise<void> firstRead;
  runtime::Spawn([a = a, &firstRead]() -> asio::awaitable<void> {
    auto r = co_await a->Receive();  // clears a's deadlines, for its writers too
    firstRead.set_value();
    // Keeps a read pending on a while the test writes on it, so reading and writing overlap.
    co_await a->Receive();  // ends when the test closes a
    (void)r;
  });
  ASSERT_TRUE(runtime::BlockOn(b->Send("go")).has_value());
  auto f = firstRead.get_future();
  ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
  std::this_thread::sleep_for(150ms);  // past the fresh deadline

  // 8 MiB is meant to exceed what the socket buffers take at once, so the Send has to keep
  // writing, past the old deadline, while b reads.
  std::string big(8 << 20, 'y');
  auto [sent, got] =
      runtime::BlockOn([&]() -> asio::awaitable<std::tuple<Result<void>, Result<std::string>>> {
        auto [w, r] = co_await (a->Send(big) && b->Receive());
        co_return std::tuple{w, r};
      });
  // Ends the Receive that the spawned task is still waiting in.
  a->Close();
  EXPECT_TRUE(sent.has_value()) << sent.error().Message();
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->size(), big.size());
}

// The resident set's peak (VmHWM), after resetting it to the current size.
std::int64_t peakKiB() {
  // The number follows the six characters of "VmHWM:"; stoll skips the blanks and stops at the
  // unit. Without such a line the result is -1, which the test rejects before measuring.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
  }
  return -1;
}

// On Linux, writing 5 to clear_refs sets the recorded peak back to the current resident size. The
// temporary stream is flushed and closed at the end of the statement, so the reset is done on
// return.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A header that declares the largest frame costs memory only for the body
// bytes that actually arrive: a peer cannot make a reader commit 64 MiB by
// sending 8 bytes.
TEST(CommMemory, DeclaredLengthIsNotCommittedBeforeTheBytesArrive) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "resident memory counts AddressSanitizer's shadow of every allocation";
#endif
  constexpr int kFrames = 8;
  std::vector<testing::RawPair> pairs;
  // The connections are made before the peak is reset, so their own memory does not count towards
  // the growth.
  for (int i = 0; i < kFrames; ++i) pairs.push_back(MakeRawPair());
  resetPeak();
  std::int64_t before = peakKiB();
  ASSERT_GT(before, 0);
  std::vector<std::future<Result<std::string>>> reads;
  for (auto& p : pairs) {
    // Started as futures on separate strands, so that all eight frames are in progress together
    // and their buffers add up.
    reads.push_back(asio::co_spawn(runtime::NewStrand(), p.comm->Receive(), asio::use_future));
    // Each frame declares 67,108,864 bytes and delivers 100,000, so the eight bring about 0.8 MB
    // of body, far below the 32 MiB of growth allowed at the end.
    WriteRaw(p.raw, Header(MAX_MESSAGE_SIZE) + std::string(100'000, 'b'));
  }
  for (auto& p : pairs) p.raw.close();  // every body ends early
  for (auto& r : reads) {
    auto got = r.get();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), "unexpected EOF");
  }
  // Zero-filled at their declared length, the eight would take 512 MiB.
  EXPECT_LT(peakKiB() - before, 32 * 1024) << "peak grew from " << before << " KiB";
}

TEST(CommConnection, NamesTheRemoteEnd) {
  struct Case {
    asio::ip::tcp::endpoint listen;
    asio::ip::address dialFrom;
    std::string host;
  };
  for (const Case& c :
       {Case{{asio::ip::address_v4::loopback(), 0}, asio::ip::address_v4::loopback(), "127.0.0.1"},
        Case{{asio::ip::address_v6::loopback(), 0}, asio::ip::address_v6::loopback(), "[::1]"},
        // A dual-stack listener sees IPv4 peers as IPv4-mapped addresses.
        Case{{asio::ip::address_v6::any(), 0}, asio::ip::address_v4::loopback(), "127.0.0.1"}}) {
    auto acceptor = testing::PlainAcceptor(c.listen);
    asio::ip::tcp::socket dialed(runtime::Executor());
    // The system completes the connection from the listener's queue, so connecting before accept()
    // on one thread does not block.
    dialed.connect({c.dialFrom, acceptor.local_endpoint().port()});
    auto accepted = Comm::New(acceptor.accept());
    // Each side names the other: the accepted end shows the dialer's port, the dialing end the
    // listener's. The dialer's port has to be read here, before its socket is moved into a Comm.
    EXPECT_EQ(accepted->Connection(), c.host + ":" + std::to_string(dialed.local_endpoint().port()));
    auto mine = Comm::New(std::move(dialed));
    EXPECT_EQ(mine->Connection(), c.host + ":" + std::to_string(acceptor.local_endpoint().port()));
  }
}

}  // namespace
}  // namespace nubix::comm
