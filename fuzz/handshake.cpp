// Handshake messages, decoded and absorbed by both roles of the key exchange.
// A message that decodes re-encodes to one that decodes the same; a message
// that either side absorbs yields a 32-byte key, and a responder's reply
// carries the initiator's point exactly as received.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "wire/handshake_message.h"
#include "wire/key_exchange.h"

namespace {

using nubix::wire::KeyExchange;

const std::string kCode = "7-fuzzing-handshake-code";
const std::string kSecretA(32, '\x5a');
const std::string kSecretB(32, '\xa5');

KeyExchange exchange(int role) {
  auto kx = KeyExchange::createWithSecret(kCode, role, role == 0 ? kSecretA : kSecretB);
  FUZZ_CHECK(kx.has_value(), "cannot create the exchange: %s", kx.error().Message().c_str());
  return std::move(*kx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto decoded = nubix::wire::decodeHandshakeMessage(text);
  if (decoded) {
    std::string again = nubix::wire::encodeHandshakeMessage(*decoded);
    auto back = nubix::wire::decodeHandshakeMessage(again);
    FUZZ_CHECK(back.has_value(), "own encoding refused: %s", back.error().Message().c_str());
    FUZZ_CHECK(back->role == decoded->role && back->xu == decoded->xu && back->xv == decoded->xv &&
                   back->yu == decoded->yu && back->yv == decoded->yv,
               "own encoding decodes differently: %s", again.c_str());
  }

  // The initiator computes its point once; it is made again only after a
  // message was absorbed (an exchange absorbs one message).
  static std::optional<KeyExchange> initiator;
  if (!initiator) initiator.emplace(exchange(0));
  auto a = initiator->Absorb(text);
  FUZZ_CHECK(!a || decoded, "absorbed a message that does not decode");
  if (a) {
    FUZZ_CHECK(initiator->Key().size() == 32, "key of %zu bytes", initiator->Key().size());
    initiator.reset();
  }

  KeyExchange responder = exchange(1);
  auto b = responder.Absorb(text);
  FUZZ_CHECK(!b || decoded, "absorbed a message that does not decode");
  if (b) {
    FUZZ_CHECK(responder.Key().size() == 32, "key of %zu bytes", responder.Key().size());
    auto reply = nubix::wire::decodeHandshakeMessage(responder.Message());
    FUZZ_CHECK(reply.has_value(), "reply refused: %s", reply.error().Message().c_str());
    FUZZ_CHECK(
        reply->role == 1 && reply->xu == decoded->xu && reply->xv == decoded->xv && reply->yu && reply->yv,
        "reply does not carry X as received");
  }
  return 0;
}
