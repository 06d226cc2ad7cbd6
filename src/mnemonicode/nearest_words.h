#pragma once
// Finding words of the base list: whether a word is one, and which ones are
// nearest to a word that is not (for a hint at a mistyped code phrase).

#include <cstddef>
#include <string_view>
#include <vector>

namespace nubix::mnemonicode {

// Whether `word` is one of the base list, the words generated phrases use.
bool IsBaseWord(std::string_view word);

// The edits that turn `a` into `b`: insertions, deletions, substitutions and
// swaps of two neighbouring letters, each counting one (no letter is edited
// twice).
std::size_t EditDistance(std::string_view a, std::string_view b);

// The `count` words of the base list nearest to `word` by EditDistance,
// nearest first, ties in list order.
std::vector<std::string_view> NearestWords(std::string_view word, std::size_t count);

}  // namespace nubix::mnemonicode
