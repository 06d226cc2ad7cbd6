/*
 * Turns one folder into a sorted list of its regular files by a recursive walk that looks at each
 * entry without following links. A single error_code runs through the walk: the first failure ends
 * the loop and fails the whole call, so a partial list is never returned.
 */
#include "store/seed_tree.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "log/log.h"

namespace nubix::store {
namespace fs = std::filesystem;
Result<std::vector<seedTreeFile>> WalkSeedTree(const std::string& dir) {
  std::error_code ec;
  fs::path full = fs::absolute(dir, ec).lexically_normal();
  if (!full.has_filename()) full = full.parent_path();  // "photos/" and "." name their folder
  const std::string rootName = full.filename().string();
  if (ec || rootName.empty()) return Fail(fmt::format("{} has no name to share it under", dir));
  const fs::path top(dir);
  std::vector<seedTreeFile> files;
  fs::path last = top;  // where an error of the walk happened
  for (fs::recursive_directory_iterator it(top, ec), end; !ec && it != end; it.increment(ec)) {
    last = it->path();
    auto status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_directory(status)) continue;  // descended into, never through a link
    if (fs::is_symlink(status)) {
      log::Info("skipping {}: a symbolic link", last.string());
      continue;
    }
    if (!fs::is_regular_file(status)) {
      log::Info("skipping {}: not a regular file", last.string());
      continue;
    }
    auto size = it->file_size(ec);
    if (ec) break;
    // The prefix is the folder's own name, not the path given: for "/data/photos/",
    // "/data/photos/2024/a.jpg" becomes "photos/2024/a.jpg".
    std::string treePath = rootName + "/" + last.lexically_relative(top).generic_string();
    files.push_back({last.string(), std::move(treePath), static_cast<std::int64_t>(size)});
  }
  if (ec)
    return Fail(fmt::format("could not read {} while sharing {}: {}", last.string(), dir, ec.message()));
  // Directory iteration has no set order; sorting makes the result repeatable.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.treePath < b.treePath; });
  return files;
}

}  // namespace nubix::store
