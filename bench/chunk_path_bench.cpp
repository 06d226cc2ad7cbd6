// The chunk path per core, as a link runs it for every 1 MiB chunk:
//   seal: chunk message -> EncodeMessage -> Encrypt (AES-256-GCM), against
//         sealMessage, which encodes and seals in one buffer
//   open: Decrypt -> DecodeMessage, against openMessage, in place
// and the same over one framed loopback connection (two Comms in this
// process): a sending task seals and sends chunks one after another, as a
// link's server does, while the caller receives and opens them.
// Rates count the chunk's payload bytes (1 MiB), not the wire bytes (about
// 4/3 of that). The context line "simdjson" tells which kernels parse: the
// on-demand code compiled into this program and the structural indexer picked
// at run time.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <cstring>
#include <random>
#include <string>

#include "comm/comm.h"
#include "crypt/crypt.h"
#include "runtime/pool.h"
#include "runtime/spawn.h"
#include "wire/message.h"
#include "wire/peer_messages.h"

namespace {

constexpr size_t kChunk = 1048576;

#define NUBIX_STRINGIFY2(x) #x
#define NUBIX_STRINGIFY(x) NUBIX_STRINGIFY2(x)

const std::string& key() {
  static const std::string k = [] {
    std::string s(32, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 7 + 1);
    return s;
  }();
  return k;
}

nubix::wire::Message chunkMessage() {
  std::mt19937_64 rng(1);
  nubix::wire::Message m;
  m.Type = "chunk";
  m.FileID = std::string(64, 'a');
  m.Offset = 517 * static_cast<int64_t>(kChunk);
  m.Data.resize(kChunk);
  for (auto& c : m.Data) c = static_cast<char>(rng());
  return m;
}

// A frame's payload as Comm::Read hands it over: a fresh buffer with spare
// capacity, filled from the socket (here from `wire`).
std::string received(const std::string& wire) {
  std::string payload;
  payload.reserve(wire.size() + nubix::comm::READ_SPARE_CAPACITY);
  payload.resize(wire.size());
  std::memcpy(payload.data(), wire.data(), wire.size());
  return payload;
}

void BM_ChunkSeal(benchmark::State& state) {
  const nubix::wire::Message m = chunkMessage();
  for (auto _ : state) {
    auto envelope = nubix::crypt::Encrypt(nubix::wire::EncodeMessage(m), key());
    if (!envelope) state.SkipWithError(envelope.error().Message().c_str());
    benchmark::DoNotOptimize(envelope->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_ChunkSeal)->UseRealTime();

void BM_ChunkOpen(benchmark::State& state) {
  const nubix::wire::Message m = chunkMessage();
  const std::string envelope = *nubix::crypt::Encrypt(nubix::wire::EncodeMessage(m), key());
  for (auto _ : state) {
    auto plain = nubix::crypt::Decrypt(envelope, key());
    if (!plain) state.SkipWithError(plain.error().Message().c_str());
    auto decoded = nubix::wire::DecodeMessage(*plain);
    if (!decoded || decoded->Data.size() != kChunk) state.SkipWithError("the chunk did not decode");
    benchmark::DoNotOptimize(decoded->Data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_ChunkOpen)->UseRealTime();

// Sealing into the encoded message's own buffer.
void BM_ChunkSealInPlace(benchmark::State& state) {
  const nubix::wire::Message m = chunkMessage();
  for (auto _ : state) {
    auto sealed = nubix::wire::sealMessage(key(), m);
    if (!sealed) state.SkipWithError(sealed.error().Message().c_str());
    benchmark::DoNotOptimize(sealed->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_ChunkSealInPlace)->UseRealTime();

// Opening a received frame: Arg 0 with Decrypt into a second buffer, 1 in
// place. Both include the receive buffer as Comm::Read fills it.
void BM_ChunkOpenFrame(benchmark::State& state) {
  const bool place = state.range(0) != 0;
  const std::string envelope = *nubix::crypt::Encrypt(nubix::wire::EncodeMessage(chunkMessage()), key());
  for (auto _ : state) {
    std::string payload = received(envelope);
    bool ok = false;
    if (place) {
      auto decoded = nubix::wire::openMessage(key(), payload);
      ok = decoded && decoded->Data.size() == kChunk;
    } else {
      auto plain = nubix::crypt::Decrypt(payload, key());
      auto decoded = plain ? nubix::wire::DecodeMessage(*plain)
                           : nubix::Result<nubix::wire::Message>(nubix::Fail("not opened"));
      ok = decoded && decoded->Data.size() == kChunk;
    }
    if (!ok) state.SkipWithError("the chunk did not open");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_ChunkOpenFrame)->ArgName("in_place")->Arg(0)->Arg(1)->UseRealTime();

// The stages on their own, to show where a chunk's time goes.
void BM_StageEncode(benchmark::State& state) {
  const nubix::wire::Message m = chunkMessage();
  for (auto _ : state) {
    std::string text = nubix::wire::EncodeMessage(m);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_StageEncode)->UseRealTime();

void BM_StageEncrypt(benchmark::State& state) {
  const std::string text = nubix::wire::EncodeMessage(chunkMessage());
  for (auto _ : state) {
    auto envelope = nubix::crypt::Encrypt(text, key());
    benchmark::DoNotOptimize(envelope->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_StageEncrypt)->UseRealTime();

void BM_StageDecrypt(benchmark::State& state) {
  const std::string envelope = *nubix::crypt::Encrypt(nubix::wire::EncodeMessage(chunkMessage()), key());
  for (auto _ : state) {
    auto plain = nubix::crypt::Decrypt(envelope, key());
    benchmark::DoNotOptimize(plain->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_StageDecrypt)->UseRealTime();

void BM_StageDecode(benchmark::State& state) {
  const std::string encoded = nubix::wire::EncodeMessage(chunkMessage());
  std::string text;
  text.reserve(encoded.size() + nubix::crypt::PLAINTEXT_PADDING);
  for (auto _ : state) {
    text.assign(encoded);  // not timed apart: a copy costs a few percent of a decode
    auto decoded = nubix::wire::DecodeMessage(text);
    benchmark::DoNotOptimize(decoded->Data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_StageDecode)->UseRealTime();

// The parser's structural indexing of a chunk message alone (no field read).
void BM_StageIndex(benchmark::State& state) {
  std::string text = nubix::wire::EncodeMessage(chunkMessage());
  text.reserve(text.size() + simdjson::SIMDJSON_PADDING);
  simdjson::ondemand::parser parser;
  for (auto _ : state) {
    auto doc = parser.iterate(simdjson::padded_string_view(text.data(), text.size(), text.capacity()));
    if (doc.error()) state.SkipWithError(simdjson::error_message(doc.error()));
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_StageIndex)->UseRealTime();

// Two Comms on the ends of one loopback connection.
std::pair<std::shared_ptr<nubix::comm::Comm>, std::shared_ptr<nubix::comm::Comm>> commPair() {
  using asio::ip::tcp;
  tcp::acceptor acceptor(nubix::runtime::Executor(), {asio::ip::address_v4::loopback(), 0});
  tcp::socket dialed(nubix::runtime::Executor());
  dialed.connect(acceptor.local_endpoint());
  auto accepted = nubix::comm::Comm::New(acceptor.accept());
  return {nubix::comm::Comm::New(std::move(dialed)), std::move(accepted)};
}

// How a link moves chunks in BM_LinkChunks.
enum LinkMode : int64_t {
  kFramesOnly = 0,   // the same envelope again and again, not opened: Comm alone
  kSerial = 1,       // seal, send, next; receive, open, next (as the swarm does now)
  kReaderAhead = 2,  // the reader hands frames to an opening task and reads on
  kPipelined = 3,    // that, and a sealing task keeps the next envelope ready
                     // (+4: sealed and opened in place, see kInPlace)
};

using Envelopes = asio::experimental::concurrent_channel<void(asio::error_code, std::string)>;

// Whether the link's chunks are sealed and opened in place (a mode's bit).
constexpr int64_t kInPlace = 4;
bool inPlace = false;

nubix::Result<std::string> seal(const nubix::wire::Message& m) {
  if (!inPlace) return nubix::crypt::Encrypt(nubix::wire::EncodeMessage(m), key());
  return nubix::wire::sealMessage(key(), m);
}

bool open(std::string& frame) {
  if (inPlace) {
    auto decoded = nubix::wire::openMessage(key(), frame);
    return decoded && decoded->Data.size() == kChunk;
  }
  auto plain = nubix::crypt::Decrypt(frame, key());
  if (!plain) return false;
  auto decoded = nubix::wire::DecodeMessage(*plain);
  return decoded && decoded->Data.size() == kChunk;
}

// Closing a channel drops what it holds, so the channels here close only on
// failure; the other side takes exactly `count` values.
asio::awaitable<void> sealChunks(Envelopes& out, const nubix::wire::Message* m, int count) {
  for (int i = 0; i < count; ++i) {
    auto envelope = seal(*m);
    if (!envelope) {
      out.close();
      co_return;
    }
    auto [ec] = co_await out.async_send(asio::error_code{}, std::move(*envelope),
                                        asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) co_return;
  }
}

asio::awaitable<void> sendEnvelopes(std::shared_ptr<nubix::comm::Comm> c, Envelopes& in, int count) {
  for (int i = 0; i < count; ++i) {
    auto [ec, envelope] = co_await in.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    if (ec || !co_await c->Send(envelope)) {
      in.close();
      co_return;
    }
  }
}

asio::awaitable<void> sendChunks(std::shared_ptr<nubix::comm::Comm> c, const nubix::wire::Message* m,
                                 int count, LinkMode mode) {
  if (mode == kPipelined) {
    using namespace asio::experimental::awaitable_operators;
    Envelopes ready(co_await asio::this_coro::executor, 1);
    auto sealing =
        asio::co_spawn(nubix::runtime::NewStrand(), sealChunks(ready, m, count), asio::use_awaitable);
    auto sending = sendEnvelopes(c, ready, count);
    co_await (std::move(sealing) && std::move(sending));
    co_return;
  }
  const std::string same = *seal(*m);
  for (int i = 0; i < count; ++i) {
    if (mode == kFramesOnly) {
      if (!co_await c->Send(same)) co_return;
      continue;
    }
    auto envelope = seal(*m);
    if (!envelope || !co_await c->Send(*envelope)) co_return;
  }
}

asio::awaitable<bool> openChunks(Envelopes& in, int count) {
  for (int i = 0; i < count; ++i) {
    auto [ec, frame] = co_await in.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) co_return false;
    if (!open(frame)) {
      in.close();
      co_return false;
    }
  }
  co_return true;
}

asio::awaitable<bool> readFrames(std::shared_ptr<nubix::comm::Comm> c, Envelopes& out, int count) {
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    auto frame = co_await c->Receive();
    if (!frame) {
      ok = false;
      break;
    }
    auto [ec] = co_await out.async_send(asio::error_code{}, std::move(*frame),
                                        asio::experimental::as_tuple(asio::use_awaitable));
    ok = !ec;
  }
  if (!ok) out.close();
  co_return ok;
}

asio::awaitable<bool> receiveChunks(std::shared_ptr<nubix::comm::Comm> c, int count, LinkMode mode) {
  if (mode == kFramesOnly || mode == kSerial) {
    for (int i = 0; i < count; ++i) {
      auto frame = co_await c->Receive();
      if (!frame || (mode == kSerial && !open(*frame))) co_return false;
    }
    co_return true;
  }
  // One frame waits for the opener, on a strand of its own, while the next
  // is read.
  using namespace asio::experimental::awaitable_operators;
  Envelopes frames(co_await asio::this_coro::executor, 1);
  auto opening = asio::co_spawn(nubix::runtime::NewStrand(), openChunks(frames, count), asio::use_awaitable);
  auto reading = readFrames(c, frames, count);
  auto [read, opened] = co_await (std::move(reading) && std::move(opening));
  co_return read&& opened;
}

void BM_LinkChunks(benchmark::State& state) {
  constexpr int kBatch = 32;
  const auto mode = static_cast<LinkMode>(state.range(0) & ~kInPlace);
  inPlace = (state.range(0) & kInPlace) != 0;
  const nubix::wire::Message m = chunkMessage();
  auto [sender, receiver] = commPair();
  for (auto _ : state) {
    nubix::runtime::Spawn(sendChunks(sender, &m, kBatch, mode));
    if (!nubix::runtime::BlockOn(receiveChunks(receiver, kBatch, mode))) {
      state.SkipWithError("the link failed");
      break;
    }
  }
  sender->Close();
  receiver->Close();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBatch * kChunk));
}
BENCHMARK(BM_LinkChunks)
    ->ArgName("mode")
    ->Arg(kFramesOnly)
    ->Arg(kSerial)
    ->Arg(kReaderAhead)
    ->Arg(kPipelined)
    ->Arg(kSerial | kInPlace)
    ->Arg(kPipelined | kInPlace)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::AddCustomContext("simdjson", std::string("on-demand ") +
                                              NUBIX_STRINGIFY(SIMDJSON_BUILTIN_IMPLEMENTATION) +
                                              ", indexer " + simdjson::get_active_implementation()->name());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  nubix::runtime::Shutdown();
  return 0;
}
