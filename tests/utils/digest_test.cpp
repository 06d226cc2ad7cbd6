/*
 * Compares file digests, string digests and byte count texts with known answers. For files the
 * reference is the xxhsum program, which must be on the PATH: a test writes reproducible bytes,
 * hashes them with HashFile and runs the tool on the same file. Most failures are matched by exact
 * message, which shows the step that went wrong.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>

#include "support/temp_dir.h"
#include "utils/byte_count.h"
#include "utils/hash_file.h"
#include "utils/sha256.h"

namespace nubix::utils {
namespace {

namespace fs = std::filesystem;
using nubix::testing::TempDir;

// The digest that xxhsum prints for a file, as 8 bytes.
std::string xxhsum(const fs::path& file) {
  std::string cmd = "xxhsum -H64 '" + file.string() + "'";
  FILE* p = popen(cmd.c_str(), "r");
  char buf[256] = {};
  size_t n = fread(buf, 1, sizeof buf - 1, p);
  pclose(p);
  std::string hex(buf, n);
  // The tool prints the digest, then blanks and the file name, so the hex digits end at the first
  // space.
  hex = hex.substr(0, hex.find(' '));
  std::string bytes;
  // Two hex digits make one byte, so 16 digits become the 8 raw bytes that HashFile returns.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

void writeFile(const fs::path& p, size_t size, unsigned seed) {
  // A fixed seed gives the same content on each run; the cast below keeps the low byte of each
  // 32-bit draw.
  std::mt19937 gen(seed);
  std::ofstream out(p, std::ios::binary);
  for (size_t i = 0; i < size; ++i) out.put(static_cast<char>(gen()));
}

TEST(HashFile, AgreesWithXxhsum) {
  TempDir dir;
  // XXH64 works in 32-byte stripes, so 31 is the largest input without a full one, and 3 MiB + 17
  // ends in a partial one.
  const size_t sizes[] = {0, 1, 31, 1 << 20, (3 << 20) + 17};
  for (size_t size : sizes) {
    fs::path f = dir.path / ("f" + std::to_string(size));
    writeFile(f, size, static_cast<unsigned>(size));
    auto digest = HashFile(f.string(), "xxhash");
    ASSERT_TRUE(digest) << digest.error().Message();
    ASSERT_EQ(digest->size(), 8u);
    EXPECT_EQ(*digest, xxhsum(f)) << size;
  }
}

TEST(HashFile, LinksAndErrors) {
  TempDir dir;
  fs::path target = dir.path / "target";
  writeFile(target, 5000, 7);
  fs::create_symlink(target, dir.path / "link");
  fs::create_symlink(dir.path / "missing", dir.path / "dangling");

  EXPECT_EQ(*HashFile((dir.path / "link").string(), "xxhash"), *HashFile(target.string(), "xxhash"));

  // lstat succeeds on the link itself, so the failure comes from the later open. A path with no
  // entry fails at lstat already.
  auto dangling = HashFile((dir.path / "dangling").string(), "xxhash");
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error().Message(),
            "open " + (dir.path / "dangling").string() + ": no such file or directory");

  // The lookup comes before the algorithm name.
  auto missing = HashFile((dir.path / "missing").string(), "md4");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(),
            "lstat " + (dir.path / "missing").string() + ": no such file or directory");

  auto unknown = HashFile(target.string(), "md4");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "unspecified algorithm");

  EXPECT_FALSE(HashFile(dir.path.string(), "xxhash"));  // a folder cannot be read as a file
}

TEST(SHA256, LowercaseHex) {
  EXPECT_EQ(SHA256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(SHA256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(ByteCountDecimal, Table) {
  struct Case {
    std::int64_t count;
    const char* text;
  };
  // Units step by 1024 and are picked before rounding: 1048575 / 1024 = 1023.999 stays in kB and
  // prints as 1024.0.
  const Case cases[] = {
      {0, "0 B"},
      {-5, "-5 B"},
      {1023, "1023 B"},
      {1024, "1.0 kB"},
      {1536, "1.5 kB"},
      {1048575, "1024.0 kB"},
      {1048576, "1.0 MB"},
      {std::int64_t{1} << 30, "1.0 GB"},
      {std::numeric_limits<std::int64_t>::max(), "8.0 EB"},
      {1075, "1.0 kB"},  // 1.0498...
      {1088, "1.1 kB"},  // 1.0625
      {2304, "2.2 kB"},  // 2.25, a tie, goes to the even digit
      {2816, "2.8 kB"},  // 2.75, a tie, goes to the even digit
  };
  for (const auto& c : cases) EXPECT_EQ(ByteCountDecimal(c.count), c.text) << c.count;
}

}  // namespace
}  // namespace nubix::utils
