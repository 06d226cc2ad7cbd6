#include "utils/code_phrase.h"

#include "mnemonicode/word_list.h"
#include "utils/random.h"

namespace nubix::utils {

std::string GenerateRandomPin() {
  std::string pin;
  for (int i = 0; i < 4; ++i) pin += static_cast<char>('0' + RandomBelow(9));
  return pin;
}

// Each word is drawn uniformly from the base list (extra words never appear).
std::string GetRandomName() {
  std::string name = GenerateRandomPin();
  for (int i = 0; i < CODE_PHRASE_WORDS; ++i) {
    name += '-';
    name += mnemonicode::WordList[RandomBelow(static_cast<std::uint32_t>(mnemonicode::BASE_WORDS))];
  }
  return name;
}

}  // namespace nubix::utils
