/*
 * Exercises the choice and creation of the settings folder, and the path helpers beside it, with
 * real environment variables and temporary folders. The folder cases first build a ConfigEnv,
 * which overrides three variables until it goes out of scope, and then call GetConfigDir, whose
 * flag asks for an absent folder to be created. The environment belongs to the whole process, so
 * these cases must not run in parallel threads.
 */
#include "utils/config_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "support/temp_dir.h"

namespace nubix::utils {
namespace {

namespace fs = std::filesystem;
using nubix::testing::TempDir;

// Sets the three variables for one case (nullopt: unset) and restores them.
class ConfigEnv {
 public:
  ConfigEnv(std::optional<std::string> own, std::optional<std::string> xdg, std::optional<std::string> home) {
    for (const char* name : names) {
      const char* v = getenv(name);
      // The value is copied before any variable is changed, since setenv and unsetenv may
      // invalidate the pointer from getenv.
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
    set(names[0], own);
    set(names[1], xdg);
    set(names[2], home);
  }
  ~ConfigEnv() {
    // Names and saved values pair up by index. A variable that was unset before is removed again,
    // not left empty.
    for (size_t i = 0; i < 3; ++i) set(names[i], saved_[i]);
  }

 private:
  static void set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  static constexpr const char* names[] = {"VEXO_CONFIG_DIR", "XDG_CONFIG_HOME", "HOME"};
  std::vector<std::optional<std::string>> saved_;
};

// Unset and empty are different inputs: an own value of "" yields "", whereas nullopt passes the
// choice on to xdg, and then to home.
struct DirCase {
  std::optional<std::string> own, xdg, home;
  std::string want;
};

TEST(GetConfigDir, ChoosesTheFolder) {
  const DirCase cases[] = {
      {"/a//b/../c", "/x", "/h", "/a//b/../c"},  // its own variable is taken unchanged
      {"", "/x", "/h", ""},
      {std::nullopt, "/x//y/", "/h", "/x/y/nubix"},
      {std::nullopt, "rel/./x/..", "/h", "rel/nubix"},
      {std::nullopt, "", "/h", "nubix"},
      {std::nullopt, std::nullopt, "/home/u/", "/home/u/.config/nubix"},
      {std::nullopt, std::nullopt, std::nullopt, ""},  // no home folder: no error either
      {std::nullopt, std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    ConfigEnv env(c.own, c.xdg, c.home);
    auto dir = GetConfigDir(false);
    ASSERT_TRUE(dir) << dir.error().Message();
    EXPECT_EQ(*dir, c.want) << c.own.value_or("-") << " " << c.xdg.value_or("-") << " "
                            << c.home.value_or("-");
  }
}

TEST(GetConfigDir, RequiredFolderIsCreatedPrivate) {
  TempDir t;
  ConfigEnv env(std::nullopt, std::nullopt, t.path.string());
  // A fixed mask gives the mode check its meaning: under 022 a plain 0777 request would end as
  // 0755, so 0700 must have been asked for.
  mode_t mask = umask(022);
  auto dir = GetConfigDir(true);
  // Restored ahead of the assertions, since a failed ASSERT returns from the test at once.
  umask(mask);
  ASSERT_TRUE(dir) << dir.error().Message();
  EXPECT_EQ(*dir, t / ".config/nubix");
  for (const auto& made : {t / ".config", t / ".config/nubix"}) {
    struct stat st {};
    ASSERT_EQ(stat(made.c_str(), &st), 0) << made;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
  }
  // A second call finds it and leaves it alone.
  chmod((t / ".config/nubix").c_str(), 0755);
  ASSERT_TRUE(GetConfigDir(true));
  struct stat st {};
  stat((t / ".config/nubix").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST(GetConfigDir, RequiredFolderFailures) {
  TempDir t;
  std::ofstream(t / "file") << "x";
  struct FailCase {
    std::optional<std::string> own, home;
  } cases[] = {
      {std::nullopt, std::nullopt},  // no home folder
      {"", "/h"},                    // an empty path cannot be made
      {t / "file/sub", "/h"},        // examining it fails: not a folder on the way
      {t / "file/sub/deeper", "/h"},
  };
  for (const auto& c : cases) {
    ConfigEnv env(c.own, std::nullopt, c.home);
    auto dir = GetConfigDir(true);
    // The streamed text is evaluated only when the expectation fails, that is when dir holds a
    // value, so *dir is valid there.
    EXPECT_FALSE(dir) << c.own.value_or("-") << " gave " << *dir;
  }
  // An existing path is returned even when it is not a folder.
  ConfigEnv env(t / "file", std::nullopt, "/h");
  auto dir = GetConfigDir(true);
  ASSERT_TRUE(dir) << dir.error().Message();
  EXPECT_EQ(*dir, t / "file");
}

// Links are followed: the dangling one counts as absent because its target is, although the link
// itself is there.
TEST(Exists, FalseOnlyWhenAbsent) {
  TempDir t;
  std::ofstream(t / "file") << "x";
  fs::create_directory(t.path / "folder");
  fs::create_symlink(t / "missing", t.path / "dangling");
  struct {
    std::string path;
    bool want;
  } cases[] = {
      {t / "file", true},
      {t / "folder", true},
      {t / "missing", false},
      {t / "missing/deeper", false},
      {t / "dangling", false},
      {"", false},
      {t / "file/internal-dns", true},  // examining fails with "not a folder", not "absent"
  };
  for (const auto& c : cases) EXPECT_EQ(Exists(c.path), c.want) << c.path;
}

TEST(CleanPath, Lexical) {
  // "a/../.." gives ".." because the first ".." cancels a and the second has nothing left to
  // cancel; at the root, as in "/../a", it is dropped.
  struct {
    std::string in, want;
  } cases[] = {
      {"", "."},           {"a//b", "a/b"}, {"/../a", "/a"},     {"a/../..", ".."},
      {"./a/./b/", "a/b"}, {"/", "/"},      {"//", "/"},         {"a/b/../../c", "c"},
      {"../x/..", ".."},   {"a/..", "."},   {"/a/b/../..", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
  // Empty parts are skipped, and with nothing left the result stays empty, unlike CleanPath(""),
  // which gives ".".
  EXPECT_EQ(JoinPath({"", "internal-dns"}), "internal-dns");
  EXPECT_EQ(JoinPath({"/c/", "internal-dns"}), "/c/internal-dns");
  EXPECT_EQ(JoinPath({"", ""}), "");
}

}  // namespace
}  // namespace nubix::utils
