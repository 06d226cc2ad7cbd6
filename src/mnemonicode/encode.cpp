/*
 * Encodes bytes as words by writing each four-byte group as three base-1626 digits, lowest first.
 */
#include "mnemonicode/encode.h"

#include "mnemonicode/word_list.h"

namespace nubix::mnemonicode {

std::vector<std::string> EncodeWordList(std::vector<std::string> dst, std::span<const std::uint8_t> src) {
  constexpr std::uint64_t radix = BASE_WORDS;
  dst.reserve(dst.size() + WordsRequired(src.size()));
  auto word = [&](std::uint64_t index) { dst.emplace_back(WordList[index]); };

  std::size_t i = 0;
  for (; i + 4 <= src.size(); i += 4) {
    std::uint64_t x = std::uint64_t{src[i]} | std::uint64_t{src[i + 1]} << 8 |
                      std::uint64_t{src[i + 2]} << 16 | std::uint64_t{src[i + 3]} << 24;
    word(x % radix);
    word(x / radix % radix);
    // Needs no remainder: x is below 2^32 and 1626^3 is 4298942376, so the quotient stays below
    // 1626.
    word(x / (radix * radix));
  }
  std::size_t rest = src.size() - i;
  if (rest == 0) return dst;
  std::uint64_t x = 0;
  for (std::size_t k = 0; k < rest; ++k) x |= std::uint64_t{src[i + k]} << (8 * k);
  word(x % radix);
  if (rest >= 2) word(x / radix % radix);
  // Three bytes give at most 16777215 / 2643876 = 6, which picks one of the seven extra words.
  if (rest == 3) word(BASE_WORDS + x / (radix * radix) % EXTRA_WORDS);
  return dst;
}

}  // namespace nubix::mnemonicode
