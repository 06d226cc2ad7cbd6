#include "swarm/peer_messages.h"

#include "crypt/crypt.h"

namespace nubix::swarm {

// The message is encoded between room for the nonce and the tag and sealed
// where it lies: no second buffer for a 1.3 MiB chunk message.
Result<std::string> sealMessage(const std::string& key, const Message& m) {
  std::string buffer;
  buffer.reserve(crypt::NONCE_SIZE + EncodedMessageSize(m) + crypt::TAG_SIZE);
  buffer.resize(crypt::NONCE_SIZE);
  AppendMessage(buffer, m);
  buffer.resize(buffer.size() + crypt::TAG_SIZE);
  if (auto sealed = crypt::EncryptInPlace(buffer, key); !sealed) return Fail(sealed.error());
  return buffer;
}

// The payload is opened and parsed where it lies (Comm::Read leaves the spare
// capacity that both want).
Result<Message> openMessage(const std::string& key, std::string& payload) {
  auto plain = crypt::DecryptInPlace(payload, key);
  if (!plain) return Fail(plain.error());
  return DecodeMessage(
      simdjson::padded_string_view(plain->data(), plain->size(), plain->size() + crypt::PLAINTEXT_PADDING));
}

asio::awaitable<Result<void>> sendMessage(comm::Comm& c, const std::string& key, const Message& m) {
  auto envelope = sealMessage(key, m);
  if (!envelope) co_return Fail(envelope.error());
  co_return co_await c.Send(*envelope);
}

}  // namespace nubix::swarm
