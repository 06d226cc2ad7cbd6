#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/flag.h"
#include "command_line_fixture.h"
#include "expected_help.h"

namespace nubix::cli {
namespace {

// Builds a test name from the arguments, since GoogleTest accepts only letters, digits and
// underscores there and wants each name once. The index keeps apart lists that turn out alike:
// "--out=dl" and "--out" "dl" both become "__out_dl". For {"-out=", "code-x"} at index 4 the
// result is "args__out__code_x_4".
std::string caseName(const std::vector<std::string>& args, size_t index) {
  std::string n;
  for (const auto& a : args) n += (n.empty() ? "" : "_") + a;
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return "args_" + n + "_" + std::to_string(index);
}

// ---- what runs, and with what ----

struct DispatchCase {
  // Without the program name, which Run puts in front.
  std::vector<std::string> args;
  std::string call;  // the one expected call of the swarm client or the relay
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter in its
// output. A case does not know its place in the table, so the label ends in 0 for every row.
void PrintTo(const DispatchCase& c, std::ostream* os) { *os << caseName(c.args, 0); }

// Only the parameter interface is added, because CommandLineTest already derives from
// ::testing::Test; TestWithParam would bring in a second copy of that base.
class Dispatch : public CommandLineTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(Dispatch, RunsOneActionWithTheParsedValues) {
  Outcome o = Run(GetParam().args);
  ASSERT_TRUE(o.result) << o.result.error().Message();
  // Has to be an ASSERT: with no recorded call, calls[0] below would read past the end of the
  // vector.
  ASSERT_EQ(o.calls.size(), 1u) << o.out;
  // The whole description is compared, so a row also fails when an option changes a value it
  // should leave alone, such as a global --out reaching send.
  EXPECT_EQ(o.calls[0], GetParam().call);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Dispatch,
    ::testing::Values(
        // The default action: the first positional argument is the code phrase.
        DispatchCase{{"code-x"}, "swarm relay= code=code-x files=[] out=. one-time=false"},
        DispatchCase{{"--out", "dl", "code-x"}, "swarm relay= code=code-x files=[] out=dl one-time=false"},
        DispatchCase{{"-out", "dl", "code-x"}, "swarm relay= code=code-x files=[] out=dl one-time=false"},
        DispatchCase{{"--out=dl", "--one-time", "code-x"},
                     "swarm relay= code=code-x files=[] out=dl one-time=true"},
        DispatchCase{{"-out=", "code-x"}, "swarm relay= code=code-x files=[] out=. one-time=false"},
        // Onto standard output: the folder unused, and the run ends when the file is done.
        DispatchCase{{"--stdout", "--out", "dl", "code-x"},
                     "swarm relay= code=code-x files=[] out=dl one-time=true stdout=true"},
        DispatchCase{{"--relay", "127.0.0.1:9", "code-x"},
                     "swarm relay=127.0.0.1:9 code=code-x files=[] out=. one-time=false"},
        DispatchCase{{"--one-time=false", "code-x"},
                     "swarm relay= code=code-x files=[] out=. one-time=false"},
        // Options nothing reads change nothing.
        DispatchCase{{"--socks5", "x:1", "--curve=p521", "--yes", "--ip", "1.2.3.4", "--throttleUpload", "5k",
                      "code-x"},
                     "swarm relay= code=code-x files=[] out=. one-time=false"},
        // A switch takes no value: the next word is the code phrase.
        DispatchCase{{"--one-time", "true"}, "swarm relay= code=true files=[] out=. one-time=true"},
        // "--" ends the options; "v" is no command.
        DispatchCase{{"--", "--out"}, "swarm relay= code=--out files=[] out=. one-time=false"},
        DispatchCase{{"v"}, "swarm relay= code=v files=[] out=. one-time=false"},
        // send: files are the positional arguments; the global relay reaches it.
        DispatchCase{{"send", "f"}, "swarm relay= code=fresh-code files=[f] out=. one-time=false"},
        DispatchCase{{"send", "-c", "abc", "f", "g"},
                     "swarm relay= code=abc files=[f,g] out=. one-time=false"},
        DispatchCase{{"send", "--code=abc", "f"}, "swarm relay= code=abc files=[f] out=. one-time=false"},
        DispatchCase{{"send", "-code", "abc", "f"}, "swarm relay= code=abc files=[f] out=. one-time=false"},
        DispatchCase{{"send", "--c", "abc", "f"}, "swarm relay= code=abc files=[f] out=. one-time=false"},
        DispatchCase{{"send", "f", "--code", "abc"},
                     "swarm relay= code=fresh-code files=[f,--code,abc] out=. one-time=false"},
        DispatchCase{{"--relay=r:1", "--one-time", "--out", "dl", "send", "f"},
                     "swarm relay=r:1 code=fresh-code files=[f] out=dl one-time=false"},
        DispatchCase{{"send", "-c", "", "f"}, "swarm relay= code=fresh-code files=[f] out=. one-time=false"},
        // relay: port 0 is 9009; debug selects the level, quiet does not.
        DispatchCase{{"relay"}, "relay level=info host= port=9009"},
        DispatchCase{{"relay", "--port", "0"}, "relay level=info host= port=9009"},
        DispatchCase{{"relay", "--port=7001", "--host", "127.0.0.1"},
                     "relay level=info host=127.0.0.1 port=7001"},
        DispatchCase{{"relay", "-port", "+7002"}, "relay level=info host= port=7002"},
        DispatchCase{{"--debug", "relay"}, "relay level=debug host= port=9009"},
        DispatchCase{{"--quiet", "relay"}, "relay level=info host= port=9009"},
        DispatchCase{{"--quiet", "--debug", "relay"}, "relay level=debug host= port=9009"}),
    [](const auto& info) { return caseName(info.param.args, info.index); });

// ---- usage errors ----

const std::string ONE_PHRASE = "a code phrase is one argument: join its parts with '-'; options go before it";

struct UsageCase {
  std::vector<std::string> args;
  std::string message;
  // Kept as a pointer because the address also tells the test which heading to expect, the
  // application's or a command's.
  const std::string* help;  // the help after the message; null: nothing printed
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << caseName(c.args, 0); }

class UsageErrors : public CommandLineTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageErrors, PrintMessageAndHelpAndReturnTheError) {
  const UsageCase& c = GetParam();
  Outcome o = Run(c.args);
  // The output is shown on failure, as a run that wrongly succeeds has no error to print.
  ASSERT_FALSE(o.result) << o.out;
  EXPECT_EQ(o.result.error().Message(), c.message);
  std::string want;
  // The two headings differ by one character: the application's has a full stop after "Usage", a
  // command's has a colon. So "--bogus" gives "Incorrect Usage. option provided but not defined:
  // --bogus", while "send -x f" starts with "Incorrect Usage: ". A null help leaves want empty,
  // which demands that nothing was printed.
  if (c.help == &APP_HELP) want = "Incorrect Usage. " + c.message + "\n\n" + APP_HELP;
  if (c.help != nullptr && c.help != &APP_HELP) want = "Incorrect Usage: " + c.message + "\n\n" + *c.help;
  EXPECT_EQ(o.out, want);
  // The error has to come before any action starts; this also covers send without files, which
  // must fail without calling the swarm client.
  EXPECT_TRUE(o.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, UsageErrors,
    ::testing::Values(
        UsageCase{{"--bogus"}, "option provided but not defined: --bogus", &APP_HELP},
        UsageCase{{"-bogus=1", "code"}, "option provided but not defined: -bogus", &APP_HELP},
        // A command's option is not a global one.
        UsageCase{{"--code", "abc", "send", "f"}, "option provided but not defined: --code", &APP_HELP},
        UsageCase{{"--out"}, "option needs an argument: --out", &APP_HELP},
        UsageCase{{"--debug=maybe", "code"},
                  "invalid value \"maybe\" for option --debug: not true or false",
                  &APP_HELP},
        UsageCase{{"---x", "code"}, "bad option syntax: ---x", &APP_HELP},
        // A global option after the command name is unknown to the command.
        UsageCase{{"send", "--debug", "f"}, "option provided but not defined: --debug", &SEND_HELP},
        UsageCase{{"send", "-x", "f"}, "option provided but not defined: -x", &SEND_HELP},
        UsageCase{{"send", "--code"}, "option needs an argument: --code", &SEND_HELP},
        UsageCase{{"relay", "--port", "abc"},
                  "invalid value \"abc\" for option --port: not an integer",
                  &RELAY_HELP},
        UsageCase{
            {"relay", "--port=90x"}, "invalid value \"90x\" for option --port: not an integer", &RELAY_HELP},
        UsageCase{{"relay", "--port", "99999999999999999999"},
                  "invalid value \"99999999999999999999\" for option --port: value out of range",
                  &RELAY_HELP},
        // A code phrase is one argument: options after it, or a phrase in
        // parts, end the run before anything else (help included).
        UsageCase{{"code-x", "--out", "dl", "--one-time"}, ONE_PHRASE, nullptr},
        UsageCase{{"0524", "canal", "nova"}, ONE_PHRASE, nullptr},
        UsageCase{{"--out", "dl", "code-x", "-h"}, ONE_PHRASE, nullptr},
        UsageCase{{"", "code-x"}, ONE_PHRASE, nullptr}, UsageCase{{"--", "a", "b"}, ONE_PHRASE, nullptr},
        // Errors of the actions themselves print nothing here.
        UsageCase{{"send"}, "no files specified; usage: nubix send file1 [file2 ...]", nullptr},
        UsageCase{{"send", "-c", "abc"}, "no files specified; usage: nubix send file1 [file2 ...]", nullptr},
        UsageCase{{"help", "bogus"}, "No help topic for 'bogus'", nullptr}),
    [](const auto& info) { return caseName(info.param.args, info.index); });

// ---- environment variables and start-up defaults ----

TEST_F(CommandLineTest, EnvironmentGivesDefaultsThatOptionsOverride) {
  setenv("NUBIX_PORT", "7000", 1);
  setenv("NUBIX_RELAY", "10.9.9.9:9009", 1);
  std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"relay"}, "relay level=info host= port=7000"},
      {{"relay", "--port", "7001"}, "relay level=info host= port=7001"},
      {{"code-x"}, "swarm relay=10.9.9.9:9009 code=code-x files=[] out=. one-time=false"},
      {{"--relay", "127.0.0.1:1", "send", "f"},
       "swarm relay=127.0.0.1:1 code=fresh-code files=[f] out=. one-time=false"},
  };
  for (const auto& [args, call] : cases) {
    Outcome o = Run(args);
    ASSERT_TRUE(o.result) << o.result.error().Message();
    EXPECT_EQ(o.calls, std::vector<std::string>{call});
  }
}

TEST_F(CommandLineTest, BadIntegerInTheEnvironmentIsAUsageError) {
  // The variable is set but is no number, so the run must fail even though the command line itself
  // is correct. Falling back to the default port would hide the mistake from the user.
  setenv("NUBIX_PORT", "seven", 1);
  Outcome o = Run({"relay"});
  ASSERT_FALSE(o.result);
  // Names the variable as well as the option, since the user typed no --port that could explain
  // the error.
  std::string message =
      "invalid value \"seven\" for environment variable NUBIX_PORT of option --port: not an integer";
  EXPECT_EQ(o.result.error().Message(), message);
  EXPECT_EQ(o.out, "Incorrect Usage: " + message + "\n\n" + RELAY_HELP);
  EXPECT_TRUE(o.calls.empty());
  // Only the relay command reads it.
  EXPECT_TRUE(Run({"code-x"}).result);
}

// ---- the default relays are looked up only when needed ----

struct LookupCase {
  std::vector<std::string> args;
  std::string relayVariable;         // NUBIX_RELAY, empty: unset
  std::vector<std::string> lookups;  // the defaults asked for, in order
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << caseName(c.args, 0) << " " << c.relayVariable; }

class DefaultLookups : public CommandLineTest, public ::testing::WithParamInterface<LookupCase> {};

// A run that takes the default relay as its value asks for it once; a help
// screen that shows a default asks for it; a relay given by option or
// variable, the relay command, the version and completion ask for none.
TEST_P(DefaultLookups, AskForADefaultOnlyWhereItIsUsed) {
  if (!GetParam().relayVariable.empty()) setenv("NUBIX_RELAY", GetParam().relayVariable.c_str(), 1);
  Outcome o = Run(GetParam().args);
  EXPECT_EQ(o.lookups, GetParam().lookups) << o.out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DefaultLookups,
    ::testing::Values(LookupCase{{"code-x"}, "", {"relay"}}, LookupCase{{"send", "f"}, "", {"relay"}},
                      LookupCase{{"--out", "dl", "--one-time", "code-x"}, "", {"relay"}},
                      LookupCase{{"--relay", "127.0.0.1:9", "code-x"}, "", {}},
                      LookupCase{{"--relay=127.0.0.1:9", "code-x"}, "", {}},
                      LookupCase{{"-relay", "r:1", "send", "f"}, "", {}},
                      LookupCase{{"--relay=", "code-x"}, "", {}}, LookupCase{{"code-x"}, "10.9.9.9:9009", {}},
                      LookupCase{{"send", "-c", "abc", "f"}, "10.9.9.9:9009", {}},
                      LookupCase{{"relay"}, "", {}},
                      LookupCase{{"--debug", "relay", "--port", "7000"}, "", {}}, LookupCase{{"-v"}, "", {}},
                      LookupCase{{"send"}, "", {}},  // no files: ends before the relay is needed
                      LookupCase{{"send", "-h"}, "", {}}, LookupCase{{"relay", "-h"}, "", {}},
                      LookupCase{{"--generate-bash-completion"}, "", {}},
                      LookupCase{{"--debug", "-", "--generate-bash-completion"}, "", {}},
                      // The application help shows both defaults; a variable's value is shown instead.
                      LookupCase{{}, "", {"relay", "relay6"}}, LookupCase{{"-h"}, "", {"relay", "relay6"}},
                      LookupCase{{"--bogus"}, "", {"relay", "relay6"}},
                      LookupCase{{"-h"}, "10.9.9.9:9009", {"relay6"}}),
    [](const auto& info) {
      return caseName(info.param.args, info.index) + (info.param.relayVariable.empty() ? "" : "_variable");
    });

// The value is the default as it is when the run takes it, not when the
// command line was built.
TEST_F(CommandLineTest, RelayDefaultIsTakenWhenTheRunNeedsIt) {
  std::ostringstream out;
  Outcome o;
  App app = NewApp(out, RecordingServices(o));
  models::DEFAULT_RELAY = "192.0.2.2:9009";
  ASSERT_TRUE(RunApp(app, {"nubix", "code-x"}));
  EXPECT_EQ(o.calls,
            std::vector<std::string>{"swarm relay=192.0.2.2:9009 code=code-x files=[] out=. one-time=false"});
}

TEST_F(CommandLineTest, ActionErrorsComeBackUnchanged) {
  std::ostringstream out;
  Outcome o;
  Services services = RecordingServices(o);
  services.RunSwarm = [](const swarm::Options&) -> Result<void> { return Fail("could not join room: gone"); };
  services.RunRelay = [](const std::string&, const std::string&, const std::string&) -> Result<void> {
    return Fail("listen failed");
  };
  App app = NewApp(out, services);
  auto r = RunApp(app, {"nubix", "code-x"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "could not join room: gone");
  r = RunApp(app, {"nubix", "relay"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "listen failed");
  EXPECT_EQ(out.str(), "");
}

// ---- what send prints ----

struct SendLinesCase {
  std::vector<std::string> args;
  std::string relayVariable;  // NUBIX_RELAY, empty: unset
  std::string code;           // the phrase of the first line
  std::string line;           // the line for the other computer
};

void PrintTo(const SendLinesCase& c, std::ostream* os) {
  *os << caseName(c.args, 0) << " " << c.relayVariable;
}

class SendLines : public CommandLineTest, public ::testing::WithParamInterface<SendLinesCase> {};

// The code lines come before the run; the line for the other computer names
// the relay whenever one was given, and reads back as the phrase in a shell.
TEST_P(SendLines, PrintTheCodeAndTheLineThatJoinsTheRoom) {
  const SendLinesCase& c = GetParam();
  models::DEFAULT_RELAY = "192.0.2.7:9009";
  if (!c.relayVariable.empty()) setenv("NUBIX_RELAY", c.relayVariable.c_str(), 1);
  Outcome o = Run(c.args);
  ASSERT_TRUE(o.result);
  EXPECT_EQ(o.out, "Code is: " + c.code + "\nOn the other computer, run:\n" + c.line + "\n");
  ASSERT_EQ(o.calls.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SendLines,
    ::testing::Values(
        SendLinesCase{{"send", "--code", "abc", "f.txt"}, "", "abc", "\tnubix abc"},
        SendLinesCase{{"send", "f.txt"}, "", "fresh-code", "\tnubix fresh-code"},
        SendLinesCase{{"--relay", "127.0.0.1:9010", "send", "-c", "abc", "f.txt"},
                      "",
                      "abc",
                      "\tnubix --relay 127.0.0.1:9010 abc"},
        SendLinesCase{{"--relay=127.0.0.1:9010", "send", "f.txt"},
                      "",
                      "fresh-code",
                      "\tnubix --relay 127.0.0.1:9010 fresh-code"},
        SendLinesCase{
            {"send", "-c", "abc", "f.txt"}, "10.9.9.9:9009", "abc", "\tnubix --relay 10.9.9.9:9009 abc"},
        SendLinesCase{{"-relay", "r:1", "send", "-c", "abc", "f.txt"},
                      "10.9.9.9:9009",
                      "abc",
                      "\tnubix --relay r:1 abc"},
        SendLinesCase{{"--relay", "[::1]:9010", "send", "-c", "abc", "f.txt"},
                      "",
                      "abc",
                      "\tnubix --relay '[::1]:9010' abc"},
        // An empty relay joins nothing; the line does not name it.
        SendLinesCase{{"--relay=", "send", "-c", "abc", "f.txt"}, "", "abc", "\tnubix abc"},
        // A phrase the shell would split, or take as an option.
        SendLinesCase{{"send", "-c", "my phrase", "f.txt"}, "", "my phrase", "\tnubix 'my phrase'"},
        SendLinesCase{
            {"--relay", "r:1", "send", "-c", "-x", "f.txt"}, "", "-x", "\tnubix --relay r:1 -- -x"}),
    [](const auto& info) {
      return caseName(info.param.args, info.index) + (info.param.relayVariable.empty() ? "" : "_variable");
    });

// The default relay is not named; it is looked up before the lines are out,
// once, for the check that it can be reached and for the run.
TEST_F(CommandLineTest, SendLinesNeverNameTheDefault) {
  models::DEFAULT_RELAY = "192.0.2.7:9009";
  std::ostringstream out;
  Outcome o;
  Services services = RecordingServices(o);
  services.DefaultRelay = [&] {
    o.lookups.push_back(out.str());
    return models::DEFAULT_RELAY;
  };
  std::string checkedRelay;
  services.CheckSend = [&](const swarm::Options& opts) -> Result<void> {
    checkedRelay = opts.RelayAddress;
    return {};
  };
  ASSERT_TRUE(RunApp(NewApp(out, services), {"nubix", "send", "-c", "abc", "f.txt"}));
  EXPECT_EQ(out.str(), "Code is: abc\nOn the other computer, run:\n\tnubix abc\n");
  EXPECT_EQ(o.lookups, std::vector<std::string>{""});
  EXPECT_EQ(checkedRelay, "192.0.2.7:9009");
  EXPECT_EQ(o.calls, std::vector<std::string>{
                         "swarm relay=192.0.2.7:9009 code=abc files=[f.txt] out=. one-time=false"});
}

// ---- shell completion ----

TEST_F(CommandLineTest, CompletionPrintsNamesInsteadOfRunning) {
  // The expected text follows the order in which completion prints the options, which is not
  // alphabetical. A global option that is added, renamed or moved needs the same change in this
  // list.
  std::string globals;
  for (const char* n : {"internal-dns",
                        "classic",
                        "remember",
                        "debug",
                        "yes",
                        "stdout",
                        "no-compress",
                        "ask",
                        "local",
                        "ignore-stdin",
                        "overwrite",
                        "testing",
                        "quiet",
                        "disable-clipboard",
                        "extended-clipboard",
                        "multicast",
                        "curve",
                        "ip",
                        "relay",
                        "relay6",
                        "out",
                        "one-time",
                        "socks5",
                        "connect",
                        "throttleUpload",
                        "help"})
    globals += std::string("--") + n + "\n";
  // Aliases come right after the name they belong to, and one-letter names take a single dash, so
  // "-h" follows the "--help" that ends the list above.
  globals += "-h\n--version\n-v\n";
  // What is offered depends on the last word and on where parsing stands. A dash asks for the
  // options of the current scope, and a finished option value such as "dl" leads back to the
  // command names. Once a positional argument has been seen nothing is offered, not even for a
  // dash, as in "send f.txt -".
  std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "send\nrelay\nhelp\nh\n"},
      {{"--debug"}, globals},  // the word being written is an option
      {{"--out", "dl"}, "send\nrelay\nhelp\nh\n"},
      {{"-"}, globals},
      {{"--debug", "--"}, globals},
      {{"send", "-"}, "--code\n-c\n--help\n-h\n"},
      {{"send", "-c", "abc", "--"}, "--code\n-c\n--help\n-h\n"},
      {{"relay", "-"}, "--host\n--port\n--help\n-h\n"},
      {{"send"}, ""},
      {{"send", "f.txt", "-"}, ""},
      {{"code-x"}, ""},
      {{"--bogus"}, globals},  // no usage error while completing
      {{"--bogus", "code-x"}, ""},
  };
  // Taken by value, because the completion flag is appended to args.
  for (auto [args, want] : cases) {
    args.push_back("--generate-bash-completion");
    Outcome o = Run(args);
    // Holds for "--bogus" too: an unknown option must not turn into an error in the middle of the
    // user's typing.
    ASSERT_TRUE(o.result) << o.result.error().Message();
    EXPECT_EQ(o.out, want) << caseName(args, 0);
    // Without this, pressing Tab after "code-x" could start a real transfer unnoticed.
    EXPECT_TRUE(o.calls.empty());
  }
}

// ---- integers ----

TEST(ParseInteger, AcceptsSignedDecimalOnly) {
  // A nullopt marks text that must be refused as a whole, not read up to the first bad character:
  // "12a" is not 12. Leading zeros do not mean octal, so "007" is 7. The largest 64-bit value is
  // accepted and the next one, ending in 808, is refused instead of wrapping round.
  std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"9009", 9009},
      {"0", 0},
      {"-5", -5},
      {"+7", 7},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"12a", std::nullopt},
      {" 12", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"9223372036854775808", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    auto got = ParseInteger(text);
    if (want) {
      // Stops the test before the next line would read a value that is not there.
      ASSERT_TRUE(got) << text;
      EXPECT_EQ(*got, *want) << text;
    } else {
      EXPECT_FALSE(got) << text;
    }
  }
}

// An option name given twice (here an application's aliases "v" and "h",
// which the parser's version and help switches also have) means the first
// option that has it, for parsing and for completion alike.
TEST(OptionLookup, TakesTheFirstOptionWithTheName) {
  // Both strings are declared before the app, which keeps a pointer to out and, in its action, a
  // reference to seen; they must live longer than it does.
  std::ostringstream out;
  std::string seen;
  App app{.Name = "prog",
          .Version = "v9",
          .EnableBashCompletion = true,
          .Flags = {Flag{.Name = "verbose", .Aliases = {"v"}},
                    Flag{.Name = "host", .Aliases = {"h"}, .Kind = FlagKind::Text}},
          .DefaultAction = [&](Context& ctx) -> Result<void> {
            // Writes down the parsed values as the action sees them, so a row can tell whether
            // "-v" and "-h" went to the application's own options or to the built-in switches.
            seen = fmt::format("verbose={} host={} args={}", ctx.Bool("verbose"), ctx.String("host"),
                               fmt::join(ctx.Args(), ","));
            return {};
          },
          .Out = &out};
  // An empty seen means the default action did not run. In the first row "-v" is a switch, so "x"
  // stays an argument; in the second "-h" takes "a" as its value and leaves "x". The completion
  // row lists "-v" and "-h" twice, once for each option that has the name, as lookup picks the
  // first but printing leaves none out.
  struct row {
    std::vector<std::string> args;
    std::string seen, out;
  } rows[] = {
      {{"prog", "-v", "x"}, "verbose=true host= args=x", ""},
      {{"prog", "-h", "a", "x"}, "verbose=false host=a args=x", ""},
      {{"prog", "--version"}, "", "prog version v9\n"},
      // "-h" takes a value, so "a" is no command name to complete after.
      {{"prog", "-h", "a", "-", std::string(COMPLETION_FLAG)},
       "",
       "--verbose\n-v\n--host\n-h\n--help\n-h\n--version\n-v\n"},
  };
  for (const row& r : rows) {
    // The rows share seen and out, so both are emptied first; otherwise text from an earlier row
    // would pass for output of this one.
    seen.clear();
    out.str("");
    // Each row has a word after "prog", so args[1] can serve as its label; two rows share the
    // label "-h".
    ASSERT_TRUE(RunApp(app, r.args)) << r.args[1];
    EXPECT_EQ(seen, r.seen) << r.args[1];
    EXPECT_EQ(out.str(), r.out) << r.args[1];
  }
}

}  // namespace
}  // namespace nubix::cli
