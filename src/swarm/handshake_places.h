#pragma once
// The places of accepted connections still in their handshake. At the limit a
// newcomer takes the place of a connection that has sent no whole frame yet,
// of the source address that holds the most places: one silent for
// SILENT_PLACE_LIMIT, or, when the newcomer's own source holds fewer places
// than that one, its newest silent one. A stranger's silent connections then
// cannot keep an honest member's dial out, and the places are shared between
// the addresses that come.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "comm/comm.h"

namespace nubix::swarm {

inline constexpr std::chrono::seconds SILENT_PLACE_LIMIT{2};

class handshakePlaces {
 public:
  using Clock = std::chrono::steady_clock;
  explicit handshakePlaces(int limit) : limit_(limit) {}

  // A place for `conn`, which comes from `source` (an address, or the /64 of
  // an IPv6 one); none when every place is held by a connection that has
  // spoken or is younger than SILENT_PLACE_LIMIT. A connection whose place is
  // taken is closed.
  std::optional<std::uint64_t> Take(const std::string& source, const std::shared_ptr<comm::Comm>& conn,
                                    Clock::time_point now = Clock::now());
  // Gives a place back; a place already taken over is left alone.
  void Release(std::uint64_t place);

 private:
  struct held {
    std::string source;
    std::weak_ptr<comm::Comm> conn;
    Clock::time_point since;
  };
  // The place a newcomer from `source` takes over at the limit, if any (under mu_).
  std::optional<std::uint64_t> victimFor(const std::string& source, Clock::time_point now) const;

  const int limit_;
  std::mutex mu_;  // guards next_ and places_
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, held> places_;  // by place, oldest first
};

}  // namespace nubix::swarm
