/*
 * Gives options their spellings and environment values, and converts option text into integers and
 * switch states, failing on text that does not fit.
 */
#include "cli/flag.h"

#include <charconv>
#include <cstdlib>

namespace nubix::cli {

std::vector<std::string> Flag::Names() const {
  std::vector<std::string> names{Name};
  names.insert(names.end(), Aliases.begin(), Aliases.end());
  return names;
}

std::optional<std::string> EnvValue(const Flag& flag) {
  if (flag.EnvVar.empty()) return std::nullopt;
  const char* value = std::getenv(flag.EnvVar.c_str());
  // An empty variable counts as unset, so `NUBIX_RELAY=` leaves the built-in default in place.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::string Dashed(std::string_view name) { return (name.size() == 1 ? "-" : "--") + std::string(name); }

Result<std::int64_t> ParseInteger(std::string_view text) {
  // An optional sign, then decimal digits only.
  std::string_view digits = text;
  // std::from_chars reads a minus but not a plus, so the plus is removed by hand; the next check
  // keeps `+-5` from passing as -5.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || (digits.front() == '-' && text.front() == '+')) return Fail("not an integer");
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec == std::errc::result_out_of_range) return Fail("value out of range");
  // Comparing `end` rejects trailing text: `12x` would otherwise yield 12.
  if (ec != std::errc() || end != digits.data() + digits.size()) return Fail("not an integer");
  return n;
}

Result<bool> ParseSwitch(std::string_view text) {
  if (text == "true" || text == "1" || text == "t" || text == "TRUE" || text == "True") return true;
  if (text == "false" || text == "0" || text == "f" || text == "FALSE" || text == "False") return false;
  return Fail("not true or false");
}

}  // namespace nubix::cli
