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
}  // namespace

std::string finalElement(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<std::string> receivableName(std::string_view announced) {
  std::string name = finalElement(announced);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos || equalsIgnoringCase(name, MARKER_FILE))
    return std::nullopt;
  return name;
}

std::string receivePath(const std::string& outDir, const std::string& name) {
  if (outDir.empty() || outDir == ".") return name;
  return (std::filesystem::path(outDir) / name).lexically_normal().string();
}

}  // namespace nubix::swarm
