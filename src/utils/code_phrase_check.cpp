/*
 * Splits a phrase of the generated form into words, looks each up in the base list and words the
 * outcome as hints. The splitter gives nothing for any other form, so such a phrase yields no
 * unknown words, though the check for capitals still covers it. The phrase itself is only read.
 */
#include "utils/code_phrase_check.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "mnemonicode/nearest_words.h"

namespace nubix::utils {
namespace {

constexpr std::size_t NEAREST = 3;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string lower(std::string_view word) {
  std::string out(word);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The words after the four digits, or nothing when the phrase has another form.
std::vector<std::string_view> generatedWords(std::string_view phrase) {
  // Six is four digits, a hyphen and one letter; testing the size first keeps the reads up to
  // index 4 in bounds.
  if (phrase.size() < 6 || !std::all_of(phrase.begin(), phrase.begin() + 4, isDigit) || phrase[4] != '-')
    return {};
  std::vector<std::string_view> words;
  for (std::string_view rest = phrase.substr(5);;) {
    std::string_view word = rest.substr(0, rest.find('-'));
    // An empty word means a doubled or trailing hyphen: "0524-canal-" leaves "" after "canal", and
    // the whole phrase is turned down, not just that word.
    if (word.empty() || !std::all_of(word.begin(), word.end(), isLetter)) return {};
    words.push_back(word);
    if (word.size() == rest.size()) return words;
    rest.remove_prefix(word.size() + 1);
  }
}

// "word 3", "words 2 and 3", "words 1, 2 and 5".
std::string positionsText(const std::vector<std::size_t>& positions) {
  if (positions.size() == 1) return fmt::format("word {}", positions.front());
  std::vector<std::size_t> head(positions.begin(), positions.end() - 1);
  return fmt::format("words {} and {}", fmt::join(head, ", "), positions.back());
}

}  // namespace

std::vector<std::size_t> UnknownWordPositions(std::string_view phrase) {
  std::vector<std::size_t> unknown;
  std::vector<std::string_view> words = generatedWords(phrase);
  for (std::size_t i = 0; i < words.size(); ++i)
    if (!mnemonicode::IsBaseWord(lower(words[i]))) unknown.push_back(i + 1);
  return unknown;
}

std::vector<std::string> PhraseHints(std::string_view phrase, bool terminal) {
  std::vector<std::string> hints;
  std::vector<std::size_t> unknown = UnknownWordPositions(phrase);
  // Off a terminal the words themselves stay out of the text, as it may end up in a log.
  if (!unknown.empty() && !terminal)
    hints.push_back(fmt::format("{} of the phrase {} not in the word list", positionsText(unknown),
                                unknown.size() == 1 ? "is" : "are"));
  if (terminal) {
    std::vector<std::string_view> words = generatedWords(phrase);
    for (std::size_t position : unknown) {
      // Positions count from 1, hence the step back; the lookup takes the lower-case word while
      // the message quotes it as typed.
      std::string word = lower(words[position - 1]);
      hints.push_back(fmt::format("word {} of the phrase, \"{}\", is not in the word list; nearest: {}",
                                  position, words[position - 1],
                                  fmt::join(mnemonicode::NearestWords(word, NEAREST), ", ")));
    }
  }
  if (std::any_of(phrase.begin(), phrase.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
    hints.push_back("the phrase has capitals: generated phrases are lower case (it is used as typed)");
  return hints;
}

}  // namespace nubix::utils
