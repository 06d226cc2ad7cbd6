/*
 * Builds the text from right to left: the smallest unit is written first and larger ones are put
 * in front, with the sign last. Below one second a single unit is used.
 */
#include "runtime/duration_text.h"

#include <cstdint>

namespace nubix::runtime {
namespace {

// Prepends the decimal digits of v; with `fraction`, the lowest `fraction`
// digits go behind a point and trailing zeros of them are dropped.
void prependNumber(std::string& out, std::uint64_t v, int fraction) {
  std::string digits;
  bool seenNonZero = false;
  // For v = 1500 and fraction 3, the digits 0, 0, 5 leave ".5", and the loop below adds the 1:
  // "1.5".
  for (int i = 0; i < fraction; ++i) {
    char d = static_cast<char>('0' + v % 10);
    v /= 10;
    if (d != '0') seenNonZero = true;
    if (seenNonZero) digits.insert(digits.begin(), d);
  }
  if (seenNonZero) digits.insert(digits.begin(), '.');
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + v % 10));
    v /= 10;
  } while (v > 0);
  out.insert(0, digits);
}

}  // namespace

std::string DurationText(std::chrono::nanoseconds duration) {
  std::int64_t count = duration.count();
  bool negative = count < 0;
  // Negated as unsigned, since the most negative count has no positive signed counterpart.
  std::uint64_t u = negative ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
  std::string out;
  if (u < 1'000'000'000) {
    if (u == 0) return "0s";
    if (u < 1'000) {
      prependNumber(out, u, 0);
      out += "ns";
    } else if (u < 1'000'000) {
      prependNumber(out, u, 3);
      out += "\u00b5s";
    } else {
      prependNumber(out, u, 6);
      out += "ms";
    }
  } else {
    out = "s";
    // 90 s leaves 30 s here, giving "30s"; the quotient 1 then makes it "1m30s".
    prependNumber(out, u % 60'000'000'000, 9);
    u /= 60'000'000'000;
    if (u > 0) {
      out.insert(0, "m");
      prependNumber(out, u % 60, 0);
      u /= 60;
      if (u > 0) {
        out.insert(0, "h");
        prependNumber(out, u, 0);
      }
    }
  }
  if (negative) out.insert(0, "-");
  return out;
}

}  // namespace nubix::runtime
