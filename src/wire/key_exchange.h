#pragma once
// KeyExchange: the password-authenticated key exchange that opens every peer
// link. It works on the curve y² = x³ + 19 over the 255-bit prime field p with
// base point G = (5, 12) of prime order n, and two fixed points U and V.
//
//   initiator (role 0): X = pw·U + a·G          sends X
//   responder (role 1): Y = pw·V + b·G          sends X and Y
//   Z = a·(Y − pw·V) = b·(X − pw·U) = (a·b)·G
//   K = SHA-256(pw ‖ X.x ‖ X.y ‖ Y.x ‖ Y.y ‖ Z.x ‖ Z.y)   (big-endian, no leading zeros)
//
// pw is the code phrase's bytes read as one big-endian integer. Peers with
// different code phrases finish without error but get different keys.
// A KeyExchange belongs to one handshake on one task.

#include <memory>
#include <string>
#include <string_view>

#include "error/error.h"

namespace nubix::wire {

class KeyExchange {
 public:
  // Role 0 (initiator) already computes X here; role 1 computes nothing yet.
  static Result<KeyExchange> Create(std::string_view password, int role);

  // As Create, with this side's 32-byte secret given instead of drawn from the
  // secure random source. Lets tests check the arithmetic against known values.
  static Result<KeyExchange> createWithSecret(std::string_view password, int role, std::string_view secret);

  KeyExchange(KeyExchange&&) noexcept;
  KeyExchange& operator=(KeyExchange&&) noexcept;
  ~KeyExchange();

  // The outgoing handshake message from the current state.
  std::string Message() const;

  // Checks the peer's message and derives the key: fails with the decoding
  // error, "can't have its own role", or "X values not on curve" /
  // "Y values not on curve" for a peer point that is missing or off the curve.
  Result<> Absorb(std::string_view message);

  // The 32-byte session key; empty until Absorb succeeds.
  const std::string& Key() const;

 private:
  struct state;
  explicit KeyExchange(std::unique_ptr<state> s);
  std::unique_ptr<state> s_;
};

}  // namespace nubix::wire
