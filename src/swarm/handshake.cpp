#include "swarm/handshake.h"

#include "swarm/key_exchange.h"

namespace nubix::swarm {

asio::awaitable<Result<std::string>> handshake(comm::Comm& c, std::string codephrase, bool initiator) {
  auto exchange = KeyExchange::Create(codephrase, initiator ? 0 : 1);
  if (!exchange) co_return Fail(std::move(exchange).error());

  if (initiator) {
    std::string hello = exchange->Message();
    if (auto sent = co_await c.Send(hello); !sent) co_return Fail(std::move(sent).error());
    auto reply = co_await c.Receive();
    if (!reply) co_return Fail(std::move(reply).error());
    if (auto absorbed = exchange->Absorb(*reply); !absorbed) co_return Fail(std::move(absorbed).error());
  } else {
    auto hello = co_await c.Receive();
    if (!hello) co_return Fail(std::move(hello).error());
    if (auto absorbed = exchange->Absorb(*hello); !absorbed) co_return Fail(std::move(absorbed).error());
    std::string reply = exchange->Message();
    if (auto sent = co_await c.Send(reply); !sent) co_return Fail(std::move(sent).error());
  }
  co_return exchange->Key();
}

}  // namespace nubix::swarm
