#pragma once
// Generated code phrases: four digits 0-8 and three mnemonicode words, joined
// by hyphens, e.g. "0524-canal-nova-result".

#include <string>

namespace nubix::utils {

std::string GenerateRandomPin();
std::string GetRandomName();

}  // namespace nubix::utils
