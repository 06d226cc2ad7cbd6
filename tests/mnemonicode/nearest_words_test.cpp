#include "mnemonicode/nearest_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mnemonicode/word_list.h"

namespace nubix::mnemonicode {
namespace {

TEST(EditDistance, CountsEachEditOnce) {
  struct row {
    std::string_view a, b;
    std::size_t distance;
  } rows[] = {
      {"", "", 0},
      {"", "abc", 3},
      {"abc", "", 3},
      {"canal", "canal", 0},
      {"canxl", "canal", 1},   // a substitution
      {"cnal", "canal", 1},    // an insertion
      {"caanal", "canal", 1},  // a deletion
      {"acadmey", "academy", 1},
      {"ab", "ba", 1},  // a swap of neighbours
      {"kitten", "sitting", 3},
      {"ca", "abc", 3},  // a swapped pair is not edited again
  };
  for (const row& r : rows) {
    EXPECT_EQ(EditDistance(r.a, r.b), r.distance) << r.a << " " << r.b;
    EXPECT_EQ(EditDistance(r.b, r.a), r.distance) << r.b << " " << r.a;
  }
}

// Expected words from an independent implementation over the published list.
TEST(NearestWords, NearestFirstTiesInListOrder) {
  struct row {
    std::string_view word;
    std::vector<std::string_view> nearest;
  } rows[] = {
      {"canxl", {"canal", "camel", "canoe"}},
      {"nvoa", {"nova", "neon", "nina"}},
      {"acadmey", {"academy", "camel", "cadet"}},
      {"rxsult", {"result", "resume", "salt"}},
      {"zzzzzzzz", {"jazz", "pizza", "zigzag"}},
      {"ego", {"demo", "diego", "igor"}},  // an extra word is never offered
  };
  for (const row& r : rows) EXPECT_EQ(NearestWords(r.word, 3), r.nearest) << r.word;
  EXPECT_EQ(NearestWords("canal", 1), std::vector<std::string_view>{"canal"});
  EXPECT_EQ(NearestWords("canal", BASE_WORDS + 5).size(), BASE_WORDS);
}

TEST(IsBaseWord, OnlyTheBaseList) {
  for (std::size_t i = 0; i < WORD_COUNT; ++i)
    EXPECT_EQ(IsBaseWord(WordList[i]), i < BASE_WORDS) << WordList[i];
  for (std::string_view word : {"", "Canal", "canal ", "canals", "xyz"})
    EXPECT_FALSE(IsBaseWord(word)) << word;
}

}  // namespace
}  // namespace nubix::mnemonicode
