/*
 * Declares the word table and its sizes; the encoder expects the extra words right after the base
 * words.
 */
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace nubix::mnemonicode {

inline constexpr std::size_t BASE_WORDS = 1626;  // the radix of the encoding
inline constexpr std::size_t EXTRA_WORDS = 7;
inline constexpr std::size_t WORD_COUNT = BASE_WORDS + EXTRA_WORDS;

extern const std::array<std::string_view, WORD_COUNT> WordList;

}  // namespace nubix::mnemonicode
