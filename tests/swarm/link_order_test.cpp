// Numbered envelopes follow the wire when several tasks send on one link at
// once: one writer whose sends resume on the connection's own thread (so each
// next send starts while the connection's strand is running it) and others on
// other threads, chunk blocks and control messages interleaved. The reader
// opens every envelope with the number it expects next, as a link does.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "chunks/chunk_geometry.h"
#include "runtime/spawn.h"
#include "support/loopback.h"
#include "swarm/peer_link.h"
#include "wire/link_sequence.h"
#include "wire/peer_messages.h"

namespace nubix::swarm {
namespace {

using namespace std::chrono_literals;

const std::string kKey(32, '\x2a');

// Writer `w`'s `i`-th frame: a block of a chunk on every third send, else a
// "have"; each names its writer and position so the reader can tell which
// frame went out of its order.
std::string layOutFrame(int w, int i) {
  const std::string file = "w" + std::to_string(w);
  if (i % 3 == 0) {
    auto blocks = wire::layOutChunkBlocks(file, std::int64_t{i} * chunks::CHUNK_SIZE, 64 * 1024, 64 * 1024);
    std::fill(blocks.data.front().begin(), blocks.data.front().end(), static_cast<char>(i));
    return std::move(blocks.frames.front());
  }
  return wire::layOutMessage(wire::Message{.Type = "have", .FileID = file, .Offset = i});
}

asio::awaitable<std::string> writeFrames(std::shared_ptr<peerLink> link, int w, int count) {
  for (int i = 0; i < count; ++i) {
    std::string frame = layOutFrame(w, i);
    if (auto r = co_await link->Send(frame); !r) co_return r.error().Message();
  }
  co_return std::string();
}

TEST(LinkOrder, EveryNumberedEnvelopeOpensInOrder) {
  constexpr int kOffStrand = 6, kPerWriter = 300, kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    auto [dialer, accepter] = testing::MakeCommPair();
    auto link = newPeerLink(dialer, wire::Session{.Key = kKey, .Transcript = {}}, true);
    link->numbered = true;
    std::vector<std::future<std::string>> done;
    // On the connection's own thread: each send's completion resumes this
    // writer while the connection's strand is still running.
    done.push_back(asio::co_spawn(runtime::NewStrand(dialer->Executor()), writeFrames(link, 0, kPerWriter),
                                  asio::use_future));
    for (int w = 1; w <= kOffStrand; ++w) {
      done.push_back(
          asio::co_spawn(runtime::NewStrand(), writeFrames(link, w, kPerWriter), asio::use_future));
    }
    for (std::uint64_t n = 0; n < (kOffStrand + 1) * kPerWriter; ++n) {
      auto payload = runtime::BlockOn(accepter->Receive());
      ASSERT_TRUE(payload.has_value()) << payload.error().Message();
      auto opened = wire::openPeerFrame(kKey, *payload, true, wire::SequenceData(true, n));
      ASSERT_TRUE(opened.has_value()) << "round " << round << ": envelope " << n
                                      << " did not open with its number: " << opened.error().Message();
    }
    for (auto& d : done) {
      ASSERT_EQ(d.wait_for(10s), std::future_status::ready);
      EXPECT_EQ(d.get(), "");
    }
  }
}

}  // namespace
}  // namespace nubix::swarm
