#include "swarm/peer_messages.h"

#include "crypt/crypt.h"

namespace nubix::swarm {

asio::awaitable<Result<void>> sendMessage(comm::Comm& c, const std::string& key, const Message& m) {
  auto envelope = crypt::Encrypt(EncodeMessage(m), key);
  if (!envelope) co_return Fail(envelope.error());
  co_return co_await c.Send(*envelope);
}

asio::awaitable<Result<Message>> receiveMessage(comm::Comm& c, const std::string& key) {
  auto payload = co_await c.Receive();
  if (!payload) co_return Fail(payload.error());
  auto plain = crypt::Decrypt(*payload, key);
  if (!plain) co_return Fail(plain.error());
  co_return DecodeMessage(*plain);
}

}  // namespace nubix::swarm
