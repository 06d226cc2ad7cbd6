/*
 * Checks the word list as a whole by its hash, then the encoder built on it by fixed vectors. The
 * hash comes with a few spot checks by index, which help to tell a shifted list from a misspelt
 * word. The encoder tests also hold WordsRequired to the number of words really produced.
 */
#include "mnemonicode/encode.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

#include "mnemonicode/word_list.h"

namespace nubix::mnemonicode {
namespace {

TEST(WordList, MatchesThePublishedList) {
  std::string joined;
  for (std::size_t i = 0; i < WordList.size(); ++i) {
    // Line feeds go between words only; one after the last word would change the digest.
    if (i) joined += '\n';
    joined += WordList[i];
  }
  unsigned char digest[SHA256_DIGEST_LENGTH];
  ::SHA256(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
  std::string hex;
  for (unsigned char b : digest) {
    hex += "0123456789abcdef"[b >> 4];
    hex += "0123456789abcdef"[b & 15];
  }
  EXPECT_EQ(hex, "a9471490ad1320eb9263f3c052ae6700aad4dabcd679d5f41c3cf6050308244e");
  EXPECT_EQ(WordList[100], "canal");
  EXPECT_EQ(WordList[1625], "amen");
  EXPECT_EQ(WordList[1626], "ego");
}

TEST(EncodeWordList, Vectors) {
  struct Case {
    std::vector<std::uint8_t> in;
    std::vector<std::string> words;
  };
  // The first byte is the least significant: {1} and {1, 0, 0, 0} both start with "acrobat". Four
  // bytes give three words, and a rest of one, two or three bytes gives as many words, so five
  // bytes need 3 + 1 = 4. Three zero bytes end in "ego", entry 1626, where four end in "academy",
  // so the last word tells the two lengths apart.
  const Case cases[] = {
      {{}, {}},
      {{0, 0, 0, 0}, {"academy", "academy", "academy"}},
      {{1, 0, 0, 0}, {"acrobat", "academy", "academy"}},
      {{0, 0, 0, 1}, {"clean", "photo", "adrian"}},
      {{0xff, 0xff, 0xff, 0xff}, {"natural", "analyze", "verbal"}},
      {{1}, {"acrobat"}},
      {{0xff, 0xff}, {"nevada", "archive"}},
      {{0, 0, 0}, {"academy", "academy", "ego"}},
      {{0xff, 0xff, 0xff}, {"claudia", "photo", "yes"}},
      {{1, 2, 3, 4, 5}, {"papa", "twist", "alpine", "admiral"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeWordList({}, c.in), c.words);
    EXPECT_EQ(c.words.size(), WordsRequired(c.in.size()));
  }
}

TEST(EncodeWordList, KeepsExistingWordsInFront) {
  std::vector<std::uint8_t> one{1};
  EXPECT_EQ(EncodeWordList({"x", "y"}, one), (std::vector<std::string>{"x", "y", "acrobat"}));
  EXPECT_EQ(EncodeWordList({"x"}, {}), std::vector<std::string>{"x"});
}

}  // namespace
}  // namespace nubix::mnemonicode
