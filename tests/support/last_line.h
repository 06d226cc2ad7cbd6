#pragma once
// The last line of a process's output, without its line feed.

#include <string>

namespace nubix::testing {

inline std::string LastLine(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text.substr(text.rfind('\n') + 1);  // from the start when there is one line
}

}  // namespace nubix::testing
