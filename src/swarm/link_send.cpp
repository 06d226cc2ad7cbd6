#include "swarm/link_send.h"

#include <string>

#include "crypt/crypt.h"
#include "wire/extension.h"
#include "wire/link_confirm.h"
#include "wire/peer_messages.h"

namespace nubix::swarm {

asio::awaitable<Result<void>> sendAnnouncement(peerLink& link, std::string_view member) {
  auto envelope = crypt::Encrypt(
      wire::EncodeAnnouncement(wire::ConfirmProof(link.key, link.transcript, link.dialed), member), link.key);
  if (!envelope) co_return Fail(envelope.error());
  co_return co_await link.conn->Send(*envelope);
}

asio::awaitable<Result<void>> sendText(peerLink& link, std::string_view text) {
  std::string frame;
  frame.reserve(crypt::NONCE_SIZE + text.size() + crypt::TAG_SIZE);
  frame.resize(crypt::NONCE_SIZE);
  frame.append(text);
  frame.resize(frame.size() + crypt::TAG_SIZE);
  co_return co_await link.Send(frame);
}

asio::awaitable<Result<void>> sendMessage(peerLink& link, const wire::Message& m) {
  std::string frame = wire::layOutMessage(m);
  co_return co_await link.Send(frame);
}

}  // namespace nubix::swarm
