#pragma once
// Files and folders for the tests of the chunk store, its receive paths and
// the records of partial downloads: chunk contents, file identities, stores
// opened in a temporary folder, and the folder's handle, records and entries.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "chunks/chunk_geometry.h"
#include "store/chunk_store.h"
#include "store/part_record.h"
#include "support/temp_dir.h"
#include "utils/hash_file.h"

namespace nubix::store {

namespace fs = std::filesystem;
using nubix::testing::TempDir;
inline constexpr std::int64_t MiB = chunks::CHUNK_SIZE;

inline void writeFile(const std::string& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary);
  out << content;
}

// Distinct, non-zero content for the chunk at offset of a file of size.
inline std::string chunkData(std::int64_t size, std::int64_t offset) {
  std::string data(static_cast<size_t>(chunks::ChunkLength(size, offset)), '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(1 + (offset / MiB * 7 + i) % 251);
  return data;
}

// The 8-byte digest of `content`, read back from a file as the store reads it.
inline std::string digestOf(const std::string& content) {
  TempDir dir;
  writeFile(dir / "content", content);
  return *utils::HashFile(dir / "content", "xxhash");
}

// A file whose content is `content`, as a manifest describes it.
inline FileIdentity fileOf(const std::string& content) {
  return FileIdentity{"id-of-" + std::to_string(content.size()), static_cast<std::int64_t>(content.size()),
                      digestOf(content)};
}

// A file of `size` bytes whose content no test completes.
inline FileIdentity someFile(std::int64_t size) { return FileIdentity{"some-id", size, "digest!!"}; }

inline Result<OpenedStore> openAt(const std::string& path, const FileIdentity& file) {
  auto opened = OpenChunkStore(path, file);
  EXPECT_TRUE(opened) << opened.error().Message();
  return opened;
}

inline std::shared_ptr<ChunkStore> openStore(const std::string& path, std::int64_t size) {
  auto opened = openAt(path, someFile(size));
  return opened ? opened->store : nullptr;
}

// The folder's handle for calls that take one.
struct Folder {
  explicit Folder(const TempDir& dir) : fd(::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY)) {}
  ~Folder() { ::close(fd); }
  int fd;
};

inline ino_t inodeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// Marks the file at dir/name as a partial download of `file`, as nubix does
// when it creates one.
inline void markPartial(const TempDir& dir, const std::string& name, const FileIdentity& file) {
  Folder folder(dir);
  ASSERT_TRUE(writePartRecord(folder.fd, dir / name, PartRecord{file, inodeOf(dir / name)}));
}

inline std::optional<PartRecord> recordOf(const TempDir& dir, const std::string& name) {
  Folder folder(dir);
  return readPartRecord(folder.fd, dir / name);
}

// The entries of the folder, hidden ones included.
inline std::set<std::string> entries(const TempDir& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path)) names.insert(e.path().filename().string());
  return names;
}

}  // namespace nubix::store
