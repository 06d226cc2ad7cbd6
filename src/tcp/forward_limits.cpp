/*
 * Reads the forwarding limits from environment variables through the getter it is given. The
 * switch is read first, and while it is off the other variables are not looked at, so a bad value
 * in them is no error. Each limit starts at its default and is replaced only by a number that
 * passes its range check.
 */
#include "tcp/forward_limits.h"

#include <fmt/format.h>

#include <charconv>
#include <string_view>

namespace nubix::tcp {
namespace {

constexpr std::int64_t MAX_RATE = std::int64_t{1} << 40;  // 1 TiB a second: no limit at all
constexpr std::int64_t MAX_LINKS = 65536;
constexpr std::int64_t MAX_IDLE_SECONDS = 86400;

// The whole number a variable holds, from 1 to `most`; `into` is left alone
// when it is unset or empty.
Result<void> readNumber(const char* (*get)(const char*), const char* name, std::int64_t most,
                        std::int64_t& into) {
  const char* text = get(name);
  if (text == nullptr || *text == '\0') return {};
  std::string_view value(text);
  std::int64_t n = 0;
  auto [stopped, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  // Three kinds of bad text end here: "12x" stops before the end, a number too large for 64 bits
  // sets ec, and "0" or "-5" parses but is below 1.
  if (ec != std::errc() || stopped != value.data() + value.size() || n < 1 || n > most)
    return Fail(fmt::format("invalid {} \"{}\": must be a whole number from 1 to {}", name, value, most));
  into = n;
  return {};
}

}  // namespace

Result<std::optional<forwardLimits>> ForwardLimitsFrom(const char* (*get)(const char*)) {
  const char* on = get(FORWARD_ENV);
  // A null pointer must not reach string_view, so unset is read as empty.
  const std::string_view value = on == nullptr ? "" : on;
  if (value.empty() || value == "0") return std::nullopt;
  if (value != "1") return Fail(fmt::format("invalid {} \"{}\": must be 0 or 1", FORWARD_ENV, value));
  forwardLimits limits;
  // These two fields have other types than readNumber writes, so they pass through 64-bit locals
  // that start at the defaults.
  std::int64_t links = static_cast<std::int64_t>(limits.links), idle = limits.idle.count();
  if (auto r = readNumber(get, FORWARD_RATE_ENV, MAX_RATE, limits.linkRate); !r) return Fail(r.error());
  if (auto r = readNumber(get, FORWARD_TOTAL_RATE_ENV, MAX_RATE, limits.totalRate); !r)
    return Fail(r.error());
  if (auto r = readNumber(get, FORWARD_LINKS_ENV, MAX_LINKS, links); !r) return Fail(r.error());
  if (auto r = readNumber(get, FORWARD_IDLE_ENV, MAX_IDLE_SECONDS, idle); !r) return Fail(r.error());
  limits.links = static_cast<std::size_t>(links);
  limits.idle = std::chrono::seconds(idle);
  return limits;
}

std::string ForwardLimitsText(const forwardLimits& limits) {
  return fmt::format(
      "forwarding links: at most {} at once, {} bytes/s each and {} bytes/s in total, closed after {} s "
      "idle",
      limits.links, limits.linkRate, limits.totalRate, limits.idle.count());
}

}  // namespace nubix::tcp
