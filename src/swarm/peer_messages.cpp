#include "swarm/peer_messages.h"

#include "crypt/crypt.h"

namespace nubix::swarm {

Result<std::string> sealMessage(const std::string& key, const Message& m) {
  return crypt::Encrypt(EncodeMessage(m), key);
}

Result<Message> openMessage(const std::string& key, std::string_view payload) {
  auto plain = crypt::Decrypt(payload, key);
  if (!plain) return Fail(plain.error());
  return DecodeMessage(*plain);
}

asio::awaitable<Result<void>> sendMessage(comm::Comm& c, const std::string& key, const Message& m) {
  auto envelope = sealMessage(key, m);
  if (!envelope) co_return Fail(envelope.error());
  co_return co_await c.Send(*envelope);
}

}  // namespace nubix::swarm
