// Per-core cost of the chunk path's codecs: base64 of a 1 MiB chunk, against
// OpenSSL's EVP base64 on the same data, and a whole chunk message.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <random>
#include <string>

#include "json/base64.h"
#include "wire/message.h"

namespace {

// 1048576 is 3 * 349525 + 1, so its base64 text ends in two padding characters and is 4 * 349526 =
// 1398104 characters long.
constexpr size_t kChunk = 1048576;

// Built on the first call and shared by later ones. The fixed seed yields the same bytes in every
// run, so both encoders work on identical input.
const std::string& chunkData() {
  static const std::string data = [] {
    std::mt19937_64 rng(1);
    std::string s(kChunk, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
  }();
  return data;
}

void BM_Base64Encode(benchmark::State& state) {
  const std::string& in = chunkData();
  // Sized once before the loop, which keeps the allocation out of the timing.
  std::string out(nubix::json::Base64EncodedLen(in.size()), '\0');
  for (auto _ : state) {
    nubix::json::Base64Encode(in, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Base64Encode);

void BM_Base64Decode(benchmark::State& state) {
  const std::string text = nubix::json::Base64Encode(chunkData());
  std::string out(nubix::json::Base64DecodedMaxLen(text.size()), '\0');
  for (auto _ : state) {
    auto n = nubix::json::Base64Decode(text, out.data());
    if (!n) state.SkipWithError(n.error().Message().c_str());
    benchmark::DoNotOptimize(out.data());
  }
  // The rate counts decoded bytes, not the characters of the text, so that it compares directly
  // with the encoding rate.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_Base64Decode);

void BM_EvpEncodeBlock(benchmark::State& state) {
  const std::string& in = chunkData();
  // EVP_EncodeBlock writes a NUL after the text; the extra byte gives it room.
  std::string out(nubix::json::Base64EncodedLen(in.size()) + 1, '\0');
  for (auto _ : state) {
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                    reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_EvpEncodeBlock);

void BM_EvpDecodeBlock(benchmark::State& state) {
  const std::string text = nubix::json::Base64Encode(chunkData());
  // EVP_DecodeBlock writes three bytes for every four characters and does not strip what the
  // padding stands for: 1398104 characters give 1048578 bytes, two more than the chunk. A buffer
  // as long as the text holds that with room to spare.
  std::string out(text.size(), '\0');
  for (auto _ : state) {
    int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    // Only a negative count means failure. The count includes the padding's bytes, so comparing it
    // with kChunk would reject a good decode.
    if (n < 0) state.SkipWithError("EVP_DecodeBlock failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_EvpDecodeBlock);

nubix::wire::Message chunkMessage() {
  nubix::wire::Message m;
  m.Type = "chunk";
  m.FileID = std::string(64, 'a');
  m.Offset = 5 * kChunk;
  m.Data = chunkData();
  return m;
}

void BM_MessageChunkEncode(benchmark::State& state) {
  const nubix::wire::Message m = chunkMessage();
  for (auto _ : state) {
    std::string text = nubix::wire::EncodeMessage(m);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_MessageChunkEncode);

void BM_MessageChunkDecode(benchmark::State& state) {
  // As Decrypt hands it over: the text with 64 bytes of spare capacity.
  std::string text = nubix::wire::EncodeMessage(chunkMessage());
  text.reserve(text.size() + 64);
  for (auto _ : state) {
    auto m = nubix::wire::DecodeMessage(text);
    if (!m) state.SkipWithError(m.error().Message().c_str());
    benchmark::DoNotOptimize(m->Data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_MessageChunkDecode);

}  // namespace

BENCHMARK_MAIN();
