#pragma once
// Generated code phrases: four digits 0-8 and five words drawn from the
// mnemonicode base list, joined by hyphens, e.g.
// "0524-canal-nova-result-pretty-adam". The relay sees the SHA-256 of the
// phrase, so a generated phrase carries enough randomness (4 x log2 9 +
// 5 x log2 1626, about 66 bits) that the phrase cannot be searched back from
// it. A phrase a user chooses is taken as it is.

#include <string>

namespace nubix::utils {

inline constexpr int CODE_PHRASE_WORDS = 5;

std::string GenerateRandomPin();
std::string GetRandomName();

}  // namespace nubix::utils
