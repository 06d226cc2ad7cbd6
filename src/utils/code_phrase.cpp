#include "utils/code_phrase.h"

#include <array>
#include <cstdint>
#include <vector>

#include "mnemonicode/encode.h"
#include "utils/random.h"

namespace nubix::utils {

std::string GenerateRandomPin() {
  std::string pin;
  for (int i = 0; i < 4; ++i) pin += static_cast<char>('0' + RandomBelow(9));
  return pin;
}

std::string GetRandomName() {
  std::array<std::uint8_t, 4> bytes{};
  RandomBytes(bytes);
  std::string name = GenerateRandomPin();
  for (const std::string& word : mnemonicode::EncodeWordList({}, bytes)) name += "-" + word;
  return name;
}

}  // namespace nubix::utils
