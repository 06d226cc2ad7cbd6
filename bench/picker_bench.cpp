// The cost of one pick against the size of the file being received, from 256
// MiB to 4 TiB (a sparse file: nothing of it held yet). Each iteration is
// one cycle of the picker's verbs as a link runs them: a pick fills the
// window of two, and each chunk picked is delivered and its write fails, so
// that it is missing again and the state stays the same from one iteration
// to the next.
//   seed:    the link announced the whole file, and so did nobody else
//   partial: the link announced every other chunk, a seed all of them; the
//            partial link is asked for the chunks it shares with the seed
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "chunks/chunk_geometry.h"
#include "picker/picker.h"

namespace {

using nubix::chunks::CHUNK_SIZE;
using nubix::picker::chunkPicker;
using nubix::picker::linkId;

const std::string kFile = "file";
const linkId kAsked = reinterpret_cast<linkId>(std::uintptr_t{1});
const linkId kSeed = reinterpret_cast<linkId>(std::uintptr_t{2});

std::vector<std::int64_t> everyChunk(std::int64_t size, std::int64_t step) {
  std::vector<std::int64_t> out;
  for (std::int64_t o = 0; o < size; o += step * CHUNK_SIZE) out.push_back(o);
  return out;
}

void pickCycles(benchmark::State& state, bool partial) {
  const std::int64_t size = state.range(0) * CHUNK_SIZE;
  chunkPicker picker(1);
  picker.addFile(kFile, size, {});
  if (partial) {
    picker.announce(kSeed, kFile, everyChunk(size, 1));
    picker.announce(kAsked, kFile, everyChunk(size, 2));
  } else {
    picker.announce(kAsked, kFile, everyChunk(size, 1));
  }
  const chunkPicker::clock::time_point now{};  // a pace never measured: the window stays two
  std::vector<nubix::picker::pickedChunk> picked;
  for (auto _ : state) {
    picked.clear();
    picker.pick(kAsked, now, picked);
    if (picked.size() != 2) state.SkipWithError("the window was not filled");
    for (const auto& c : picked) {
      picker.delivered(kAsked, c.fileId, c.offset, CHUNK_SIZE, now);
      picker.written(c.fileId, c.offset, false);
    }
  }
  state.SetLabel(state.range(0) >= 1024 * 1024 ? std::to_string(state.range(0) >> 20) + " TiB"
                 : state.range(0) >= 1024      ? std::to_string(state.range(0) >> 10) + " GiB"
                                               : std::to_string(state.range(0)) + " MiB");
  state.counters["chunks"] = static_cast<double>(state.range(0));
}

void BM_PickFromSeed(benchmark::State& state) { pickCycles(state, false); }
void BM_PickFromPartialHolder(benchmark::State& state) { pickCycles(state, true); }

// File sizes in chunks (MiB): 256 MiB, 4 GiB, 64 GiB, 4 TiB.
void sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t chunks : {256, 4096, 65536, 4194304}) b->Arg(chunks);
}
BENCHMARK(BM_PickFromSeed)->Apply(sizes);
BENCHMARK(BM_PickFromPartialHolder)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
