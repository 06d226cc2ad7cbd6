#pragma once
// Sending on a link: a message, a JSON text of the extension's own or this
// member's announcement, sealed with the link key and queued in the link's
// frame order.

#include <asio/awaitable.hpp>
#include <string_view>

#include "error/error.h"
#include "swarm/peer_link.h"
#include "wire/message.h"

namespace nubix::swarm {

// A message laid out for sealing, sealed as the link queues it, and sent.
asio::awaitable<Result<void>> sendMessage(peerLink& link, const wire::Message& m);

// This member's announcement, with its proof of the link key and its member
// label, sealed (never numbered) and sent.
asio::awaitable<Result<void>> sendAnnouncement(peerLink& link, std::string_view member);

// A JSON text of the extension's own (a leaf message) laid out, sealed as
// the link queues it, and sent.
asio::awaitable<Result<void>> sendText(peerLink& link, std::string_view text);

}  // namespace nubix::swarm
