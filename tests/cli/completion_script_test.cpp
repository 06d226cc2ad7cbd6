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

// The words bash hands a completion function for a command line: blanks
// part words, a run of ":" or "=" is a word of its own, and a final blank
// starts an empty word.
std::vector<std::string> bashWords(std::string_view line) {
  std::vector<std::string> words{""};
  auto isBreak = [](char c) { return c == ':' || c == '='; };
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == ' ') {
      if (!words.back().empty()) words.emplace_back();
      continue;
    }
    if (!words.back().empty() && isBreak(c) != isBreak(words.back().back())) words.emplace_back();
    words.back() += c;
  }
  return words;
}

// The generated script, sourced by a plain bash in a folder holding the file
// notes.txt and the folders docs/ and downloads/; each case completes the
// end of its command line.
class BashCompletion : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(script_ / "nubix.bash") << BashCompletionScript(app_);
    std::ofstream(dir_ / "notes.txt") << "x";
    std::filesystem::create_directory(dir_ / "docs");
    std::filesystem::create_directory(dir_ / "downloads");
  }

  // What bash offers, sorted.
  std::vector<std::string> Complete(const std::string& line) {
    // $0 is the script, $1 the line, the words follow.
    const char* run =
        "source \"$0\" && COMP_LINE=$1 && COMP_POINT=${#1} && shift && COMP_WORDS=(\"$@\") && "
        "COMP_CWORD=$(($# - 1)) && _nubix && printf '%s\\n' \"${COMPREPLY[@]}\"";
    std::vector<std::string> argv{"/bin/bash", "--norc", "--noprofile", "-c", run, script_ / "nubix.bash",
                                  line};
    for (const auto& w : bashWords(line)) argv.push_back(w);
    auto r = testing::RunProcess(argv, {.cwd = dir_.path.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> offers;
    std::istringstream lines(r.out);
    for (std::string l; std::getline(lines, l);)
      if (!l.empty()) offers.push_back(l);
    std::sort(offers.begin(), offers.end());
    return offers;
  }

  // The options with an effect.
  static std::vector<std::string> Offered(const std::vector<Flag>& flags) {
    std::vector<std::string> names;
    for (const Flag& f : flags)
      if (!f.NoEffect)
        for (const auto& n : f.Names()) names.push_back(Dashed(n));
    std::sort(names.begin(), names.end());
    return names;
  }

  std::ostringstream out_;
  App app_ = NewApp(out_);
  testing::TempDir script_, dir_;
};

// A dash alone offers every option of its scope that has an effect, as the
// tables list them.
TEST_F(BashCompletion, OffersEveryOptionOfTheTablesThatHasAnEffect) {
  std::vector<std::string> offered = Complete("nubix -");
  EXPECT_EQ(offered, Offered(GlobalFlags(app_)));
  for (const char* name : {"--relay", "--out", "--one-time", "--stdout", "--internal-dns", "--help", "-v"})
    EXPECT_TRUE(std::binary_search(offered.begin(), offered.end(), name)) << name;
  for (const char* name : {"--curve", "--relay6", "--socks5", "--overwrite", "--yes", "--throttleUpload"})
    EXPECT_FALSE(std::binary_search(offered.begin(), offered.end(), name)) << name;
  for (const Command& c : AllCommands(app_)) {
    EXPECT_EQ(Complete("nubix " + c.Name + " -"), Offered(CommandFlags(c))) << c.Name;
    for (const auto& alias : c.Aliases)
      EXPECT_EQ(Complete("nubix " + alias + " -"), Offered(CommandFlags(c))) << alias;
  }
}

TEST_F(BashCompletion, OffersEveryCommandAtTheTopLevel) {
  std::vector<std::string> names;
  for (const Command& c : AllCommands(app_)) {
    names.push_back(c.Name);
    names.insert(names.end(), c.Aliases.begin(), c.Aliases.end());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(Complete("nubix "), names);
}

struct Case {
  std::string line;
  std::vector<std::string> want;
};

TEST_F(BashCompletion, FollowsTheDispatchRules) {
  const std::vector<std::string> commands{"h", "help", "relay", "send"};
  const std::vector<std::string> paths{"docs", "downloads", "notes.txt"};
  const std::vector<std::string> folders{"docs", "downloads"};
  const std::vector<Case> cases{
      {"nubix --ou", {"--out"}},
      {"nubix --o", {"--one-time", "--out"}},  // not --overwrite, which has no effect
      {"nubix --cu", {}},
      {"nubix --curve p256 ", commands},  // an option without effect still takes its value
      {"nubix --relay6=x s", {"send"}},
      {"nubix --out ", folders},   // a folder after --out
      {"nubix -out do", folders},  // one dash is enough
      {"nubix --out=d", folders},
      {"nubix --out=", folders},
      {"nubix --out downloads ", commands},         // the value is skipped
      {"nubix --relay 10.0.0.1:9009 s", {"send"}},  // bash splits the value at its colon
      {"nubix --relay=[::1]:9009 ", commands},
      {"nubix --debug ", commands},
      {"nubix --debug=true ", commands},
      {"nubix -- s", {"send"}},
      {"nubix send ", paths},  // files after send
      {"nubix send n", {"notes.txt"}},
      {"nubix send --code x ", paths},
      {"nubix send --code ", {}},        // a code phrase is free text
      {"nubix send notes.txt --c", {}},  // option parsing has stopped: a file name
      {"nubix send notes.txt do", folders},
      {"nubix relay --port ", {}},
      {"nubix relay ", {}},
      {"nubix help r", {"relay"}},
      {"nubix 0524-canal-nova-result-pretty-adam ", {}},  // the default action's arguments
      {"nubix 0524-canal-nova-result-pretty-adam --o", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Complete(c.line), c.want) << "[" << c.line << "]";
}

}  // namespace
}  // namespace nubix::cli
