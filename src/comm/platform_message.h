#pragma once
// The platform's message for a failed call, begun in lowercase as the rest of
// an error text is ("bind: address already in use").

#include <cctype>
#include <string>
#include <system_error>

namespace nubix::comm {

inline std::string PlatformMessage(const std::error_code& ec) {
  std::string text = ec.message();
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace nubix::comm
