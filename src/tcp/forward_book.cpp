/*
 * Matches asks into pairs and lets each of a pair's two tokens be used once. Ask and Use drop
 * whatever has timed out before they look anything up, so no timer is needed here. The caller
 * passes the time in, and the class takes no lock of its own.
 */
#include "tcp/forward_book.h"

#include <array>
#include <iterator>

#include "tcp/reach_forward.h"
#include "utils/hex.h"
#include "utils/random.h"

namespace nubix::tcp {

std::string NewForwardToken() {
  // Each random byte becomes two hex digits, hence half as many bytes as digits.
  std::array<std::uint8_t, FORWARD_TOKEN_DIGITS / 2> bytes{};
  utils::RandomBytes(bytes);
  return utils::Hex(bytes);
}

std::optional<forwardBook::tokens> forwardBook::Ask(const std::string& room, const std::string& asker,
                                                    const std::string& target, Clock::time_point now,
                                                    std::size_t free) {
  expire(now);
  if (!asks_[room].Ask(asker, target, now)) return std::nullopt;
  if (asks_[room].Size() == 0) asks_.erase(room);
  // Pairs still waiting for connections take up free links too: with 2 free and 2 waiting, a match
  // gets no tokens.
  if (pairs_.size() >= free) return std::nullopt;
  const std::uint64_t pair = ++next_;
  pairs_.emplace(pair, pairState{.until = now + FORWARD_TOKEN_LIFETIME});
  tokens t{NewForwardToken(), NewForwardToken()};
  tokens_.emplace(t.asker, pair);
  tokens_.emplace(t.target, pair);
  return t;
}

std::optional<forwardBook::opened> forwardBook::Use(const std::string& token, Clock::time_point now) {
  expire(now);
  auto found = tokens_.find(token);
  if (found == tokens_.end()) return std::nullopt;
  const std::uint64_t pair = found->second;
  tokens_.erase(found);
  auto state = pairs_.find(pair);
  if (state == pairs_.end()) return std::nullopt;
  // The fields are copied out here because the erase below invalidates the iterator.
  opened o{.pair = pair, .first = ++state->second.used == 1, .until = state->second.until};
  if (!o.first) pairs_.erase(state);  // both came: a link of the forwarder's now
  return o;
}

std::size_t forwardBook::Waiting(Clock::time_point now) {
  expire(now);
  return pairs_.size();
}

void forwardBook::expire(Clock::time_point now) {
  for (auto it = asks_.begin(); it != asks_.end();) {
    it->second.Expire(now);
    it = it->second.Size() == 0 ? asks_.erase(it) : std::next(it);
  }
  for (auto it = pairs_.begin(); it != pairs_.end();)
    it = it->second.until <= now ? pairs_.erase(it) : std::next(it);
  // Tokens go last, since a token is stale exactly when its pair is no longer in pairs_.
  for (auto it = tokens_.begin(); it != tokens_.end();)
    it = pairs_.count(it->second) ? std::next(it) : tokens_.erase(it);
}

}  // namespace nubix::tcp
