/*
 * Checks the hints given about a typed code phrase: which of its words are not in the word list
 * and whether it has capitals. One table of phrases drives both tests, the first comparing exact
 * positions and hint texts, the second making sure that hints meant for output other than a
 * terminal repeat no piece of the phrase. A new row is therefore checked both ways without further
 * code.
 */
#include "utils/code_phrase_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nubix::utils {
namespace {

// The same text is expected on and off a terminal, since it quotes nothing from the phrase.
const std::string CAPITALS =
    "the phrase has capitals: generated phrases are lower case (it is used as typed)";

// Positions in unknown start at 1 and do not count the PIN: in
// "0524-canal-nvoa-result-pretty-adam" the misspelt word is number 2. The two lists hold the
// complete hints in order, the one on words before the one on capitals.
struct Case {
  std::string phrase;
  std::vector<std::size_t> unknown;
  std::vector<std::string> offTerminal, onTerminal;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.phrase; }

class PhraseCheck : public ::testing::TestWithParam<Case> {};

TEST_P(PhraseCheck, FindsUnknownWordsAndCapitals) {
  const Case& c = GetParam();
  EXPECT_EQ(UnknownWordPositions(c.phrase), c.unknown);
  EXPECT_EQ(PhraseHints(c.phrase, false), c.offTerminal);
  EXPECT_EQ(PhraseHints(c.phrase, true), c.onTerminal);
}

// Off a terminal no part of the phrase is shown.
TEST_P(PhraseCheck, OffATerminalNamesNoPartOfThePhrase) {
  const std::string& phrase = GetParam().phrase;
  for (const std::string& hint : PhraseHints(phrase, false)) {
    for (size_t start = 0; start < phrase.size();) {
      // The last piece has no dash after it; find then returns npos, and min turns that into the
      // end of the phrase.
      size_t end = std::min(phrase.find('-', start), phrase.size());
      std::string part = phrase.substr(start, end - start);
      // Pieces of one or two characters could occur in a hint's wording by chance, and an empty
      // piece, as between the dashes of "0524--canxl", is found in any string.
      if (part.size() >= 3) {
        EXPECT_EQ(hint.find(part), std::string::npos) << hint;
      }
      // Steps over the dash. After the last piece start becomes size() + 1, which ends the loop.
      start = end + 1;
    }
  }
}

// Words are looked up only when the phrase is four digits followed by dash-separated words of
// letters. "524-canxl" and "0524-can4l" break that form and give no hint, though "canxl" is
// unknown. Capitals are reported even without a PIN, as for "Paper-Tiger". Tests are named by row
// index because phrases hold dashes and spaces, which test names may not, so inserting a row
// renames those after it.
INSTANTIATE_TEST_SUITE_P(
    Table, PhraseCheck,
    ::testing::Values(
        Case{"0524-canal-nova-result-pretty-adam", {}, {}, {}},
        Case{"0524-canal-nova-result", {}, {}, {}},  // three words, as generated before
        Case{"0524-canal-nvoa-result-pretty-adam",
             {2},
             {"word 2 of the phrase is not in the word list"},
             {"word 2 of the phrase, \"nvoa\", is not in the word list; nearest: nova, neon, nina"}},
        Case{"0524-canxl-nova-rxsult",
             {1, 3},
             {"words 1 and 3 of the phrase are not in the word list"},
             {"word 1 of the phrase, \"canxl\", is not in the word list; nearest: canal, camel, canoe",
              "word 3 of the phrase, \"rxsult\", is not in the word list; nearest: result, resume, salt"}},
        Case{"9999-acadmey-canxl-nova-rxsult-ego",
             {1, 2, 4, 5},
             {"words 1, 2, 4 and 5 of the phrase are not in the word list"},
             {"word 1 of the phrase, \"acadmey\", is not in the word list; nearest: academy, camel, cadet",
              "word 2 of the phrase, \"canxl\", is not in the word list; nearest: canal, camel, canoe",
              "word 4 of the phrase, \"rxsult\", is not in the word list; nearest: result, resume, salt",
              "word 5 of the phrase, \"ego\", is not in the word list; nearest: demo, diego, igor"}},
        // Capitals: the words are known in any case; the phrase is said to have them.
        Case{"0524-Canal-NOVA-result", {}, {CAPITALS}, {CAPITALS}},
        Case{"0524-Canxl-nova",
             {1},
             {"word 1 of the phrase is not in the word list", CAPITALS},
             {"word 1 of the phrase, \"Canxl\", is not in the word list; nearest: canal, camel, canoe",
              CAPITALS}},
        Case{"Paper-Tiger", {}, {CAPITALS}, {CAPITALS}},
        // Other forms are chosen phrases: nothing to check.
        Case{"paper-tiger", {}, {}, {}}, Case{"524-canxl", {}, {}, {}}, Case{"05240-canxl", {}, {}, {}},
        Case{"0524", {}, {}, {}}, Case{"0524-", {}, {}, {}}, Case{"0524--canxl", {}, {}, {}},
        Case{"0524-canxl-", {}, {}, {}}, Case{"0524-can4l", {}, {}, {}}, Case{"0524 canxl", {}, {}, {}},
        Case{"0524-canxl nova", {}, {}, {}}, Case{"", {}, {}, {}}),
    [](const auto& info) { return "case_" + std::to_string(info.index); });

}  // namespace
}  // namespace nubix::utils
