/*
 * Feeds argument lists to the fixture's Run and checks the Outcome that comes back: the result,
 * the printed text and the recorded calls. A parameterized test compares whole help screens, while
 * later tests look for the parts that depend on Version, DEFAULT_RELAY and the environment. Those
 * three are shared by the whole process, so a test sets them before the Run that has to see them.
 * The last test checks the text of single flag lines without a Run.
 */
#include "cli/help.h"

#include <gtest/gtest.h>

#include "command_line_fixture.h"
#include "expected_help.h"

namespace nubix::cli {
namespace {

// The expected screen is held by pointer, so a case costs no copy of the text; the constants
// outlive the cases.
struct HelpCase {
  std::vector<std::string> args;
  const std::string* want;
};

// GoogleTest finds this by argument type when it describes a failing case. The quotes make an
// empty argument visible, which sets {""} apart from no arguments.
void PrintTo(const HelpCase& c, std::ostream* os) {
  for (const auto& a : c.args) *os << '"' << a << "\" ";
}

// The fixture already brings in the test base class, so just the parameter interface is added;
// TestWithParam would bring in that base a second time.
class HelpScreens : public CommandLineTest, public ::testing::WithParamInterface<HelpCase> {};

// Every way of asking for a help screen prints it whole and runs nothing.
TEST_P(HelpScreens, PrintTheWholeScreen) {
  Outcome o = Run(GetParam().args);
  ASSERT_TRUE(o.result) << o.result.error().Message();
  EXPECT_EQ(o.out, *GetParam().want);
  // A help request must stop before any action: a correct screen followed by a started transfer
  // would still fail here.
  EXPECT_TRUE(o.calls.empty());
}

// Joins the arguments with blanks, so {"-h", "send"} gives "-h send". No arguments and a single
// empty one both give an empty text.
std::string name(const ::testing::TestParamInfo<HelpCase>& info) {
  std::string n;
  for (const auto& a : info.param.args) n += (n.empty() ? "" : " ") + a;
  return n;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, HelpScreens,
    ::testing::Values(HelpCase{{}, &APP_HELP}, HelpCase{{"-h"}, &APP_HELP}, HelpCase{{"--help"}, &APP_HELP},
                      HelpCase{{"-help"}, &APP_HELP}, HelpCase{{"--help=true"}, &APP_HELP},
                      HelpCase{{"help"}, &APP_HELP}, HelpCase{{"h"}, &APP_HELP},
                      HelpCase{{"--out", "dl"}, &APP_HELP},  // no code phrase
                      HelpCase{{""}, &APP_HELP},             // empty code phrase
                      HelpCase{{"-h", "send"}, &APP_HELP},   // the global switch wins
                      HelpCase{{"send", "-h"}, &SEND_HELP}, HelpCase{{"send", "--help"}, &SEND_HELP},
                      HelpCase{{"send", "-h", "f.txt"}, &SEND_HELP}, HelpCase{{"help", "send"}, &SEND_HELP},
                      HelpCase{{"h", "send"}, &SEND_HELP}, HelpCase{{"relay", "-h"}, &RELAY_HELP},
                      HelpCase{{"help", "relay"}, &RELAY_HELP}, HelpCase{{"help", "h"}, &HELP_HELP},
                      HelpCase{{"help", "-h"}, &HELP_HELP}),
    [](const auto& info) {
      // Test names may hold just letters, digits and underscores, and must differ. "-h send", case
      // 9, becomes "args__h_send_9"; the index keeps the two empty texts apart as "args__0" and
      // "args__8".
      std::string n = name(info);
      for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return "args_" + n + "_" + std::to_string(info.index);
    });

TEST_F(CommandLineTest, VersionSwitchPrintsNameAndVersion) {
  for (const char* arg : {"-v", "--version", "-version"}) {
    Outcome o = Run({arg});
    ASSERT_TRUE(o.result);
    EXPECT_EQ(o.out, "nubix version v0.1.0\n") << arg;
  }
}

// Version is a variable that the run itself fills when it is empty, so the default can be read
// back from it after the first Run.
TEST_F(CommandLineTest, EmptyVersionBecomesTheDefaultAndABuiltOneIsShown) {
  Version = "";
  EXPECT_EQ(Run({"-v"}).out, "nubix version v0.1.0\n");
  EXPECT_EQ(Version, "v0.1.0");
  Version = "v2.5.1";
  EXPECT_EQ(Run({"-v"}).out, "nubix version v2.5.1\n");
  // The help screen must follow the same variable. The blank line in the searched text shows that
  // nothing is printed after the version.
  EXPECT_NE(Run({"-h"}).out.find("VERSION:\n   v2.5.1\n\n"), std::string::npos);
}

// The relay defaults are those of start-up, read when the command line is
// built, and the environment overrides them in the help as in the value.
TEST_F(CommandLineTest, HelpShowsDefaultsFromStartUpAndEnvironment) {
  models::DEFAULT_RELAY = "192.0.2.7:9009";
  std::string help = Run({"-h"}).out;
  // The leading newline and indent pin the start of the line and the final newline its end, so
  // extra text on either side fails the search.
  EXPECT_NE(help.find("\n   --relay value           address of the relay (default: \"192.0.2.7:9009\") "
                      "[$NUBIX_RELAY]\n"),
            std::string::npos)
      << help;

  // The last argument makes setenv replace a value that is already there.
  setenv("NUBIX_RELAY", "198.51.100.1:7000", 1);
  setenv("SOCKS5_PROXY", "127.0.0.1:1080", 1);
  help = Run({"-h"}).out;
  EXPECT_NE(help.find("\n   --relay value           address of the relay (default: \"198.51.100.1:7000\") "
                      "[$NUBIX_RELAY]\n"),
            std::string::npos)
      << help;
  EXPECT_NE(help.find("\n   --socks5 value          add a socks5 proxy (default: \"127.0.0.1:1080\") "
                      "[$SOCKS5_PROXY]\n"),
            std::string::npos)
      << help;

  setenv("NUBIX_PORT", "7000", 1);
  EXPECT_NE(Run({"relay", "-h"}).out.find("--port value  port of the relay (default: 7000) [$NUBIX_PORT]\n"),
            std::string::npos);
}

// A tab parts the names from the usage text, where a finished screen has padding. The variable
// named here is meant to be unset, because a value in the environment would replace 9009.
TEST(FlagLine, HoldsNamesUsageDefaultAndVariable) {
  Flag port{.Name = "port",
            .Kind = FlagKind::Integer,
            .Usage = "port of the relay",
            .DefaultInt = 9009,
            .EnvVar = "NUBIX_TEST_UNSET_PORT"};
  EXPECT_EQ(FlagLine(port), "--port value\tport of the relay (default: 9009) [$NUBIX_TEST_UNSET_PORT]");
  // Without a default or a variable the line ends at the usage text. Each alias repeats the word
  // "value".
  Flag code{.Name = "code", .Aliases = {"c"}, .Kind = FlagKind::Text, .Usage = "room codephrase"};
  EXPECT_EQ(FlagLine(code), "--code value, -c value\troom codephrase");
  // A switch takes no value, so its names stand alone, and it shows false though no default was
  // given.
  Flag quiet{.Name = "quiet", .Aliases = {"q"}, .Kind = FlagKind::Switch, .Usage = "disable all output"};
  EXPECT_EQ(FlagLine(quiet), "--quiet, -q\tdisable all output (default: false)");
}

}  // namespace
}  // namespace nubix::cli
