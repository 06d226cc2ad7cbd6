#include "utils/code_phrase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "mnemonicode/word_list.h"

namespace nubix::utils {
namespace {

TEST(CodePhrase, GeneratedPhrasesHaveTheirShape) {
  const std::regex shape("([0-8]{4})-([a-z]{4,7})-([a-z]{4,7})-([a-z]{4,7})");
  std::set<std::string_view> base(mnemonicode::WordList.begin(),
                                  mnemonicode::WordList.begin() + mnemonicode::BASE_WORDS);
  std::set<char> digits;
  for (int i = 0; i < 2000; ++i) {
    std::string name = GetRandomName();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(name, m, shape)) << name;
    for (int w = 2; w <= 4; ++w) EXPECT_TRUE(base.count(m[w].str())) << name;
    for (char c : m[1].str()) digits.insert(c);
  }
  EXPECT_EQ(digits.size(), 9u);  // every digit 0-8 occurs, 9 never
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
