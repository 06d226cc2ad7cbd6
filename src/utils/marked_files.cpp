#include "utils/marked_files.h"

#include <cstdio>
#include <string>

#include "log/log.h"

namespace nubix::utils {
namespace {

constexpr size_t MAX_LINE = 64 * 1024;

void removeListed(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (std::remove(line.c_str()) == 0) log::Trace("Removed {}", line);
}

}  // namespace

void RemoveMarkedFiles() {
  const std::string marker(MARKED_FILES);
  std::FILE* f = std::fopen(marker.c_str(), "rb");
  if (f == nullptr) return;
  std::string line;
  bool tooLong = false;
  for (int c; (c = std::getc(f)) != EOF;) {
    if (c == '\n') {
      removeListed(std::move(line));
      line.clear();
      continue;
    }
    if (line.size() == MAX_LINE) {
      tooLong = true;
      break;
    }
    line += static_cast<char>(c);
  }
  if (!tooLong && !line.empty()) removeListed(std::move(line));
  std::fclose(f);
  std::remove(marker.c_str());
}

}  // namespace nubix::utils
