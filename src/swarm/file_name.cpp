#include "swarm/file_name.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace nubix::swarm {

namespace {
constexpr std::string_view MARKER_FILE = "nubix-marked-files.txt";

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}
// Control characters (C0, DEL, and C1 written as UTF-8) would reach log lines
// and terminals as they are: a line feed forges a log line, an escape
// sequence drives the terminal.
bool hasControlCharacter(std::string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < name.size()) {
      auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}
}  // namespace

std::string finalElement(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<std::string> receivableName(std::string_view announced) {
  std::string name = finalElement(announced);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      hasControlCharacter(name) || equalsIgnoringCase(name, MARKER_FILE))
    return std::nullopt;
  return name;
}

std::string receivePath(const std::string& outDir, const std::string& name) {
  if (outDir.empty() || outDir == ".") return name;
  return (std::filesystem::path(outDir) / name).lexically_normal().string();
}

}  // namespace nubix::swarm
