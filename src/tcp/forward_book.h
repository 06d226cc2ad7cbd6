#pragma once
// The relay's bookkeeping of forwarded links, without any connection: the
// asks of members to be forwarded with each other, matched per room as the
// asks for a simultaneous open are (punchAsks: an ask waits
// PUNCH_ASK_WINDOW for the other's, and expires unanswered), and the tokens
// of the pairs it matched. Each member of a pair gets a token of its own,
// random and unguessable, which opens one connection once, within
// FORWARD_TOKEN_LIFETIME of the match; the two connections of one pair are
// joined, no others. A pair counts against the links the relay forwards at
// once from its match on, so a flood of asks cannot get more tokens than the
// relay has links to give.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "tcp/punch_asks.h"

namespace nubix::tcp {

inline constexpr std::chrono::seconds FORWARD_TOKEN_LIFETIME{5};

class forwardBook {
 public:
  using Clock = std::chrono::steady_clock;

  // The tokens of a pair just matched: the asker's and the other's.
  struct tokens {
    std::string asker, target;
  };
  // What a token opens: its pair, whether the other member's connection is
  // still to come, and until when it may come.
  struct opened {
    std::uint64_t pair = 0;
    bool first = false;
    Clock::time_point until;
  };

  // Notes that `asker` of `room` asked to be forwarded with `target` at
  // `now`: the pair's tokens when `target` had asked for `asker` within the
  // window and fewer than `free` pairs wait for their connections (`free`:
  // the links the relay may still start).
  std::optional<tokens> Ask(const std::string& room, const std::string& asker, const std::string& target,
                            Clock::time_point now, std::size_t free);
  // A connection's token: what it opens, once; nothing for a token never
  // issued, used already, or of a pair whose time is up.
  std::optional<opened> Use(const std::string& token, Clock::time_point now);
  // Pairs matched whose connections have not both come, within their time.
  std::size_t Waiting(Clock::time_point now);

 private:
  void expire(Clock::time_point now);

  std::map<std::string, punchAsks> asks_;  // by room
  struct pairState {
    Clock::time_point until;
    int used = 0;  // its tokens used so far
  };
  std::map<std::uint64_t, pairState> pairs_;
  std::unordered_map<std::string, std::uint64_t> tokens_;  // unused token -> its pair
  std::uint64_t next_ = 0;
};

// A fresh token: FORWARD_TOKEN_DIGITS lowercase hex digits from the secure
// random source.
std::string NewForwardToken();

}  // namespace nubix::tcp
