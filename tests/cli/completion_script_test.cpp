#include "cli/completion_script.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "cli/app.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace nubix::cli {
namespace {

// The generated script, sourced by a plain bash in a folder holding the file
// notes.txt and the folders docs/ and downloads/; each case completes the
// last of its words.
class BashCompletion : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(script_ / "nubix.bash") << BashCompletionScript(app_);
    std::ofstream(dir_ / "notes.txt") << "x";
    std::filesystem::create_directory(dir_ / "docs");
    std::filesystem::create_directory(dir_ / "downloads");
  }

  // What bash offers, sorted.
  std::vector<std::string> Complete(const std::vector<std::string>& words) {
    // $0 is the script, the words follow.
    const char* run =
        "source \"$0\" && COMP_WORDS=(\"$@\") && COMP_CWORD=$(($# - 1)) && _nubix && "
        "printf '%s\\n' \"${COMPREPLY[@]}\"";
    std::vector<std::string> argv{"/bin/bash", "--norc", "--noprofile", "-c", run, script_ / "nubix.bash",
                                  "nubix"};
    argv.insert(argv.end(), words.begin(), words.end());
    auto r = testing::RunProcess(argv, {.cwd = dir_.path.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> offers;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) offers.push_back(line);
    std::sort(offers.begin(), offers.end());
    return offers;
  }

  static std::vector<std::string> Offered(const std::vector<Flag>& flags) {
    std::vector<std::string> names;
    for (const Flag& f : flags)
      for (const auto& n : f.Names()) names.push_back(Dashed(n));
    std::sort(names.begin(), names.end());
    return names;
  }

  std::ostringstream out_;
  App app_ = NewApp(out_);
  testing::TempDir script_, dir_;
};

// A dash alone offers every option of its scope, as the tables list them.
TEST_F(BashCompletion, OffersEveryOptionOfTheTables) {
  EXPECT_EQ(Complete({"-"}), Offered(GlobalFlags(app_)));
  for (const Command& c : AllCommands(app_)) {
    EXPECT_EQ(Complete({c.Name, "-"}), Offered(CommandFlags(c))) << c.Name;
    for (const auto& alias : c.Aliases) EXPECT_EQ(Complete({alias, "-"}), Offered(CommandFlags(c))) << alias;
  }
}

TEST_F(BashCompletion, OffersEveryCommandAtTheTopLevel) {
  std::vector<std::string> names;
  for (const Command& c : AllCommands(app_)) {
    names.push_back(c.Name);
    names.insert(names.end(), c.Aliases.begin(), c.Aliases.end());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(Complete({""}), names);
}

struct Case {
  std::vector<std::string> words;
  std::vector<std::string> want;
};

TEST_F(BashCompletion, FollowsTheDispatchRules) {
  const std::vector<std::string> commands{"h", "help", "relay", "send"};
  const std::vector<std::string> paths{"docs", "downloads", "notes.txt"};
  const std::vector<std::string> folders{"docs", "downloads"};
  const std::vector<Case> cases{
      {{"--ou"}, {"--out"}},
      {{"--o"}, {"--one-time", "--out", "--overwrite"}},
      {{"--out", ""}, folders},                 // a folder after --out
      {{"-out", "do"}, {"docs", "downloads"}},  // one dash is enough
      {{"--out", "=", "d"}, folders},           // --out=d, split by bash at "="
      {{"--out", "downloads", ""}, commands},   // the value is skipped
      {{"--relay", "10.0.0.1:9009", "s"}, {"send"}},
      {{"--debug", ""}, commands},
      {{"--", "s"}, {"send"}},
      {{"send", ""}, paths},  // files after send
      {{"send", "n"}, {"notes.txt"}},
      {{"send", "--code", "x", ""}, paths},
      {{"send", "--code", ""}, {}},        // a code phrase is free text
      {{"send", "notes.txt", "--c"}, {}},  // option parsing has stopped: a file name
      {{"send", "notes.txt", "do"}, {"docs", "downloads"}},
      {{"relay", "--port", ""}, {}},
      {{"relay", ""}, {}},
      {{"help", "r"}, {"relay"}},
      {{"0524-canal-nova-result", ""}, {}},  // the default action's arguments
      {{"0524-canal-nova-result", "--o"}, {}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& w : c.words) shown += "[" + w + "]";
    EXPECT_EQ(Complete(c.words), c.want) << shown;
  }
}

}  // namespace
}  // namespace nubix::cli
