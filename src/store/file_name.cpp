#include "store/file_name.h"

#include <filesystem>
#include <mutex>
#include <unordered_set>

#include "log/log.h"
#include "utils/marked_files.h"

namespace nubix::store {

namespace {

// Hidden names reported so far: the first 1,000 distinct ones, each no longer
// than a file name can be, so that a peer offering ever new names leaves
// memory bounded. The rest are refused without a line.
constexpr size_t MAX_REPORTED_HIDDEN = 1000;
constexpr size_t MAX_NAME_BYTES = 255;
std::mutex reportedMu;
std::unordered_set<std::string> reportedHidden;  // guarded by reportedMu

// Says, once per name, why a hidden name is not received.
void reportHidden(const std::string& name) {
  if (name.size() > MAX_NAME_BYTES) return;
  std::lock_guard lock(reportedMu);
  if (reportedHidden.size() >= MAX_REPORTED_HIDDEN || !reportedHidden.insert(name).second) return;
  log::Warn("not receiving \"{}\": names beginning with \".\" are not received into the output folder", name);
}

}  // namespace

bool HasControlCharacter(std::string_view name) {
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

std::string finalElement(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::optional<std::string> receivableName(std::string_view announced) {
  std::string name = finalElement(announced);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      HasControlCharacter(name) || utils::IsMarkerName(name))
    return std::nullopt;
  if (name.front() == '.') {
    reportHidden(name);
    return std::nullopt;
  }
  return name;
}

std::string pathInOutputFolder(const std::string& outDir, const std::string& name) {
  if (outDir.empty() || outDir == ".") return name;
  return (std::filesystem::path(outDir) / name).lexically_normal().string();
}

}  // namespace nubix::store
