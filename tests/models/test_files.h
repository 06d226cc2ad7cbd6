#pragma once
// Small file helpers for the models tests.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace nubix::models::testing {

namespace fs = std::filesystem;
using nubix::testing::TempDir;

inline void WriteFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
}

}  // namespace nubix::models::testing
