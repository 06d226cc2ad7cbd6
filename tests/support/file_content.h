#pragma once
// A file's whole content, for comparing what a test wrote with what a member
// received or kept; empty when the file cannot be read.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace nubix::testing {

inline std::string ReadFileContent(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace nubix::testing
