#include "utils/code_phrase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <set>
#include <vector>

#include "mnemonicode/word_list.h"

namespace nubix::utils {
namespace {

// A generated phrase split into its PIN and its words.
struct Parts {
  std::string pin;
  std::vector<std::string> words;
};

Parts split(const std::string& phrase) {
  Parts parts;
  size_t start = 0;
  for (size_t dash; (dash = phrase.find('-', start)) != std::string::npos; start = dash + 1)
    parts.words.push_back(phrase.substr(start, dash - start));
  parts.words.push_back(phrase.substr(start));
  parts.pin = parts.words.front();
  parts.words.erase(parts.words.begin());
  return parts;
}

const std::set<std::string_view>& baseWords() {
  static const std::set<std::string_view> base(mnemonicode::WordList.begin(),
                                               mnemonicode::WordList.begin() + mnemonicode::BASE_WORDS);
  return base;
}

TEST(CodePhrase, GeneratedPhrasesHaveTheirShape) {
  const std::regex shape("[0-8]{4}(-[a-z]{4,7})+");
  std::set<char> digits;
  for (int i = 0; i < 2000; ++i) {
    std::string name = GetRandomName();
    ASSERT_TRUE(std::regex_match(name, shape)) << name;
    Parts parts = split(name);
    ASSERT_EQ(parts.words.size(), static_cast<size_t>(CODE_PHRASE_WORDS)) << name;
    for (const auto& w : parts.words) EXPECT_TRUE(baseWords().count(w)) << name;
    digits.insert(parts.pin.begin(), parts.pin.end());
  }
  EXPECT_EQ(digits.size(), 9u);  // every digit 0-8 occurs, 9 never
}

// The randomness the format can carry: each PIN digit one of 9, each word one
// of the base list. Every position must also actually vary over the whole
// alphabet, or the count would overstate it.
TEST(CodePhrase, GeneratedPhrasesCarryAtLeast64Bits) {
  constexpr int draws = 4000;
  std::vector<std::set<std::string>> seen(CODE_PHRASE_WORDS);
  std::vector<std::set<char>> pinSeen(4);
  Parts format;
  for (int i = 0; i < draws; ++i) {
    format = split(GetRandomName());
    ASSERT_EQ(format.pin.size(), 4u);
    ASSERT_EQ(format.words.size(), seen.size());
    for (size_t p = 0; p < seen.size(); ++p) seen[p].insert(format.words[p]);
    for (size_t d = 0; d < 4; ++d) pinSeen[d].insert(format.pin[d]);
  }
  double bits = static_cast<double>(format.pin.size()) * std::log2(9.0) +
                static_cast<double>(format.words.size()) * std::log2(static_cast<double>(baseWords().size()));
  EXPECT_GE(bits, 64.0);
  // 4000 uniform draws from 1626 words meet about 1490 of them.
  for (const auto& words : seen) EXPECT_GT(words.size(), 1400u);
  for (const auto& d : pinSeen) EXPECT_EQ(d.size(), 9u);
}

TEST(CodePhrase, PinsAreFourDigitsBelowNine) {
  for (int i = 0; i < 1000; ++i) {
    std::string pin = GenerateRandomPin();
    ASSERT_EQ(pin.size(), 4u);
    EXPECT_TRUE(std::all_of(pin.begin(), pin.end(), [](char c) { return c >= '0' && c <= '8'; })) << pin;
  }
}

}  // namespace
}  // namespace nubix::utils
