// The key exchange that opens every peer link, per side: the initiator
// computes X, then absorbs the reply; the responder absorbs X, computes Y and
// the shared point, and writes its reply. Network time is not included.
#include <benchmark/benchmark.h>

#include <string>

#include "wire/key_exchange.h"

namespace {

const std::string kCode = "4213-pumpkin-olive-wizard";

void BM_HandshakeInitiator(benchmark::State& state) {
  auto hello = nubix::wire::KeyExchange::Create(kCode, 0);
  auto peer = nubix::wire::KeyExchange::Create(kCode, 1);
  if (!hello || !peer || !peer->Absorb(hello->Message())) {
    state.SkipWithError("could not prepare a reply");
    return;
  }
  const std::string reply = peer->Message();
  for (auto _ : state) {
    auto x = nubix::wire::KeyExchange::Create(kCode, 0);
    std::string message = x->Message();
    benchmark::DoNotOptimize(message.data());
    if (!x->Absorb(reply)) state.SkipWithError("absorbing the reply failed");
    benchmark::DoNotOptimize(x->Key().data());
  }
}
BENCHMARK(BM_HandshakeInitiator)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HandshakeResponder(benchmark::State& state) {
  auto first = nubix::wire::KeyExchange::Create(kCode, 0);
  if (!first) {
    state.SkipWithError("could not prepare a hello");
    return;
  }
  const std::string hello = first->Message();
  for (auto _ : state) {
    auto y = nubix::wire::KeyExchange::Create(kCode, 1);
    if (!y->Absorb(hello)) state.SkipWithError("absorbing the hello failed");
    std::string reply = y->Message();
    benchmark::DoNotOptimize(reply.data());
    benchmark::DoNotOptimize(y->Key().data());
  }
}
BENCHMARK(BM_HandshakeResponder)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
