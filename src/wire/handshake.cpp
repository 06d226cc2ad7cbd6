#include "wire/handshake.h"

#include <openssl/crypto.h>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <optional>

#include "wire/key_exchange.h"
#include "wire/limits.h"
#include "wire/link_confirm.h"

namespace nubix::wire {

namespace {

// The key exchanges of every handshake run on this one thread, one after
// another: about 7 ms of arithmetic each, which anyone who can open a
// connection can make this process spend. However many connections open at
// once, handshakes then take at most one core; the others wait their turn
// (a queue bounded by the handshake budget, MAX_INBOUND_HANDSHAKES, plus
// this client's own dials) rather than being refused, since each waits well
// under its time limit.
//
// OpenSSL is set up before the thread starts, so that its clean-up at exit
// runs after the thread has been joined and has freed its own state.
asio::thread_pool& keyExchangeThread() {
  static const bool crypto = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1;
  static asio::thread_pool thread(1);
  (void)crypto;
  return thread;
}

// Runs `step` on the key-exchange thread and resumes the caller where it was.
template <class Step>
auto onKeyExchangeThread(Step step) -> asio::awaitable<std::invoke_result_t<Step&>> {
  using R = std::invoke_result_t<Step&>;
  // In an optional: co_spawn's result must be default-constructible.
  auto work = [step = std::move(step)]() mutable -> asio::awaitable<std::optional<R>> { co_return step(); };
  auto result = co_await asio::co_spawn(keyExchangeThread(), std::move(work), asio::use_awaitable);
  co_return std::move(*result);
}

}  // namespace

asio::awaitable<Result<Session>> handshake(comm::Comm& c, std::string codephrase, bool initiator) {
  auto create = [&codephrase, initiator] { return KeyExchange::Create(codephrase, initiator ? 0 : 1); };
  auto exchange = co_await onKeyExchangeThread(std::move(create));
  if (!exchange) co_return Fail(std::move(exchange).error());
  auto absorb = [&exchange](const std::string& message) {
    return onKeyExchangeThread([&exchange, &message] { return exchange->Absorb(message); });
  };

  std::string transcript;
  if (initiator) {
    std::string hello = exchange->Message();
    if (auto sent = co_await c.Send(hello); !sent) co_return Fail(std::move(sent).error());
    auto reply = co_await c.Receive(MAX_HANDSHAKE_FRAME);
    if (!reply) co_return Fail(std::move(reply).error());
    if (auto absorbed = co_await absorb(*reply); !absorbed) co_return Fail(std::move(absorbed).error());
    transcript = HandshakeTranscript(hello, *reply);
  } else {
    auto hello = co_await c.Receive(MAX_HANDSHAKE_FRAME);
    if (!hello) co_return Fail(std::move(hello).error());
    if (auto absorbed = co_await absorb(*hello); !absorbed) co_return Fail(std::move(absorbed).error());
    std::string reply = exchange->Message();
    if (auto sent = co_await c.Send(reply); !sent) co_return Fail(std::move(sent).error());
    transcript = HandshakeTranscript(*hello, reply);
  }
  co_return Session{exchange->Key(), std::move(transcript)};
}

}  // namespace nubix::wire
