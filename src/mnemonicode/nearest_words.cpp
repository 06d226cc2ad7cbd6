#include "mnemonicode/nearest_words.h"

#include <algorithm>
#include <unordered_set>

#include "mnemonicode/word_list.h"

namespace nubix::mnemonicode {

bool IsBaseWord(std::string_view word) {
  static const std::unordered_set<std::string_view> base(WordList.begin(), WordList.begin() + BASE_WORDS);
  return base.contains(word);
}

std::size_t EditDistance(std::string_view a, std::string_view b) {
  // Three rows of the table: d[i][j] is the distance of a's first i letters
  // to b's first j.
  std::vector<std::size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) last[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        row[j] = std::min(row[j], before[j - 2] + 1);
    }
    std::swap(before, last);
    std::swap(last, row);
  }
  return last[b.size()];
}

std::vector<std::string_view> NearestWords(std::string_view word, std::size_t count) {
  std::vector<std::pair<std::size_t, std::size_t>> ranked;  // distance, index
  ranked.reserve(BASE_WORDS);
  for (std::size_t i = 0; i < BASE_WORDS; ++i) ranked.emplace_back(EditDistance(word, WordList[i]), i);
  count = std::min(count, ranked.size());
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(count), ranked.end());
  std::vector<std::string_view> nearest;
  for (std::size_t i = 0; i < count; ++i) nearest.push_back(WordList[ranked[i].second]);
  return nearest;
}

}  // namespace nubix::mnemonicode
