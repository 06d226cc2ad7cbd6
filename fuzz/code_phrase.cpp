// The hints at a typed code phrase. Off a terminal they are lines of a fixed
// form that carry positions only, never a part of the phrase; positions rise
// and lie among the phrase's words; on a terminal each unknown word gets one
// line with three words of the base list.
#include <cstdint>
#include <regex>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "mnemonicode/nearest_words.h"
#include "utils/code_phrase_check.h"

namespace {

const std::string CAPITALS =
    "the phrase has capitals: generated phrases are lower case (it is used as typed)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view phrase(reinterpret_cast<const char*>(data), size);
  auto unknown = nubix::utils::UnknownWordPositions(phrase);
  size_t words = 0;
  for (char c : phrase) words += c == '-';
  for (size_t i = 0; i < unknown.size(); ++i) {
    FUZZ_CHECK(unknown[i] >= 1 && unknown[i] <= words, "position %zu of %zu words", unknown[i], words);
    FUZZ_CHECK(i == 0 || unknown[i - 1] < unknown[i], "positions out of order");
  }
  bool capitals = phrase.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string_view::npos;

  static const std::regex offTerminal(
      "(word [0-9]+ of the phrase is|words ([0-9]+, )*[0-9]+ and [0-9]+ of the "
      "phrase are) not in the word list");
  auto off = nubix::utils::PhraseHints(phrase, false);
  FUZZ_CHECK(off.size() == (unknown.empty() ? 0 : 1) + (capitals ? 1 : 0), "%zu lines off a terminal",
             off.size());
  for (size_t i = 0; i < off.size(); ++i) {
    bool last = i + 1 == off.size();
    FUZZ_CHECK((capitals && last) ? off[i] == CAPITALS : std::regex_match(off[i], offTerminal), "line \"%s\"",
               off[i].c_str());
  }

  auto on = nubix::utils::PhraseHints(phrase, true);
  FUZZ_CHECK(on.size() == unknown.size() + (capitals ? 1 : 0), "%zu lines on a terminal", on.size());
  for (size_t i = 0; i < unknown.size(); ++i) {
    size_t at = on[i].find("; nearest: ");
    FUZZ_CHECK(at != std::string::npos, "line \"%s\"", on[i].c_str());
    std::string nearest = on[i].substr(at + 11) + ", ";
    int count = 0;
    for (size_t start = 0, end; (end = nearest.find(", ", start)) != std::string::npos;
         start = end + 2, ++count)
      FUZZ_CHECK(nubix::mnemonicode::IsBaseWord(nearest.substr(start, end - start)), "offered \"%s\"",
                 on[i].c_str());
    FUZZ_CHECK(count == 3, "%d words offered", count);
  }
  return 0;
}
