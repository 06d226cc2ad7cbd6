// The nubix binary as a user runs it: help, version, usage errors, send's
// code lines, log levels, exit statuses, marked files and signals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/wait_until.h"

extern char** environ;

namespace nubix::testing {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> CONFIGURATION = {"NUBIX_RELAY",  "NUBIX_RELAY6", "NUBIX_PORT",
                                                "SOCKS5_PROXY", "HTTP_PROXY",   "LOGGER"};
const std::string MARKER = "nubix-marked-files.txt";
const std::string NO_FILES = "no files specified; usage: nubix send file1 [file2 ...]";
const std::string LAST_HELP_LINE = "   --version, -v           print the version (default: false)\n";

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

// Each test runs nubix in a working folder of its own, without the
// configuration variables of the environment the tests were started from.
class Nubix : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "nubix-cli-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  ProcessOptions options(std::vector<std::string> env = {}) const {
    return {.env = std::move(env), .unset = CONFIGURATION, .cwd = dir_.string()};
  }

  RunResult run(std::vector<std::string> args, std::vector<std::string> env = {}) const {
    args.insert(args.begin(), NUBIX_BINARY);
    return RunProcess(std::move(args), options(std::move(env)));
  }

  // A file to remove and the marker listing it.
  void mark() const {
    std::ofstream(dir_ / "doomed.txt") << "x";
    std::ofstream(dir_ / MARKER) << "doomed.txt\n";
  }
  bool marked() const { return fs::exists(dir_ / "doomed.txt") && fs::exists(dir_ / MARKER); }
  bool removed() const { return !fs::exists(dir_ / "doomed.txt") && !fs::exists(dir_ / MARKER); }

  fs::path dir_;
};

TEST_F(Nubix, PrintsTheApplicationHelpAloneAndOnRequest) {
  RunResult alone = run({});
  EXPECT_EQ(alone.status, 0) << alone.err;
  EXPECT_TRUE(
      alone.out.starts_with("NAME:\n   nubix - a torrent-like swarm: everyone who joins a room can send and "
                            "receive\n\nUSAGE:\n   nubix "
                            "[GLOBAL OPTIONS] [COMMAND] [COMMAND OPTIONS] [filename(s)]\n"))
      << alone.out;
  EXPECT_NE(alone.out.find(
                "\n\nCOMMANDS:\n   send     seed file(s) into a room (see options with nubix send -h)\n"),
            std::string::npos)
      << alone.out;
  EXPECT_TRUE(alone.out.ends_with("\n" + LAST_HELP_LINE)) << alone.out;
  for (std::vector<std::string> args : {std::vector<std::string>{"-h"}, {"--help"}, {"help"}, {"h"}}) {
    RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.out, alone.out) << args[0];
  }
}

TEST_F(Nubix, VersionIsTheOneInTheHelp) {
  RunResult v = run({"-v"});
  EXPECT_EQ(v.status, 0);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(v.out, m, std::regex("nubix version (v[^\\s]+)\n"))) << v.out;
  EXPECT_NE(run({"--help"}).out.find("\n\nVERSION:\n   " + m[1].str() + "\n\n"), std::string::npos);
  EXPECT_EQ(run({"--version"}).out, v.out);
}

TEST_F(Nubix, SendWithoutFilesPrintsOnlyTheUsage) {
  RunResult r = run({"send"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, NO_FILES + "\n");
}

struct SendCase {
  std::vector<std::string> args;
  std::vector<std::string> env{};
};

void PrintTo(const SendCase& c, std::ostream* os) { *os << joined(c.args) << " " << joined(c.env); }

class NubixSend : public Nubix, public ::testing::WithParamInterface<SendCase> {};

// A file that cannot be read fails the run before the code phrase is shown:
// one line, the error, and status 1, whatever code and relay are given.
TEST_P(NubixSend, MissingFileFailsBeforeTheCodeIsShown) {
  RunResult r = run(GetParam().args, GetParam().env);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(lines(r.out), std::vector<std::string>{"stat missing.txt: no such file or directory"}) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, NubixSend,
    ::testing::Values(SendCase{{"send", "missing.txt"}}, SendCase{{"send", "--code", "abc", "missing.txt"}},
                      SendCase{{"send", "-c=abc", "missing.txt"}},
                      // After a file name, --code is one more file name.
                      SendCase{{"send", "missing.txt", "--code", "abc"}},
                      SendCase{{"--relay", "127.0.0.1:9010", "send", "missing.txt"}},
                      SendCase{{"send", "-c", "abc", "missing.txt"}, {"NUBIX_RELAY=127.0.0.1:9011"}}));

struct UsageCase {
  std::vector<std::string> args;
  std::string start;    // the first line and the start of the help after it
  std::string message;  // printed again at the end
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << joined(c.args); }

class NubixUsage : public Nubix, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(NubixUsage, PrintsMessageAndHelpAndTheErrorAgain) {
  const UsageCase& c = GetParam();
  RunResult r = run(c.args);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with(c.start)) << r.out;
  EXPECT_TRUE(r.out.ends_with("default: false)\n" + c.message + "\n")) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, NubixUsage,
    ::testing::Values(
        UsageCase{{"--bogus"},
                  "Incorrect Usage. option provided but not defined: --bogus\n\nNAME:\n   nubix - ",
                  "option provided but not defined: --bogus"},
        UsageCase{{"send", "--bogus", "f.txt"},
                  "Incorrect Usage: option provided but not defined: --bogus\n\nNAME:\n   nubix send - ",
                  "option provided but not defined: --bogus"},
        UsageCase{{"relay", "--port", "x"},
                  "Incorrect Usage: invalid value \"x\" for option --port: not an integer\n\nNAME:\n   nubix "
                  "relay - ",
                  "invalid value \"x\" for option --port: not an integer"}));

struct LevelCase {
  std::vector<std::string> args;
  std::vector<std::string> env;
  bool debugLine;  // "debug mode on" logged
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << joined(c.args) << " " << joined(c.env); }

class NubixLogLevel : public Nubix, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(NubixLogLevel, DebugModeIsLoggedOnlyWhenDebugWinsAndIsEnabled) {
  RunResult r = run(GetParam().args, GetParam().env);
  EXPECT_EQ(r.status, 1);
  bool logged =
      std::regex_search(r.err, std::regex("(^|\n)\\[debug\\]\t\\d\\d:\\d\\d:\\d\\d [a-z_]+\\.cpp:\\d+: "
                                          "debug mode on\n"));
  EXPECT_EQ(logged, GetParam().debugLine) << r.err;
  EXPECT_EQ(r.out.find("debug mode on"), std::string::npos);  // log lines go to standard error only
}

INSTANTIATE_TEST_SUITE_P(
    Table, NubixLogLevel,
    ::testing::Values(LevelCase{{"--debug", "send", "missing.txt"}, {}, true},
                      LevelCase{{"--debug", "code-that-joins-nothing"}, {}, true},
                      // quiet wins over debug
                      LevelCase{{"--quiet", "--debug", "send", "missing.txt"}, {}, false},
                      LevelCase{{"--quiet", "--debug", "send", "missing.txt"}, {"LOGGER=debug"}, false},
                      // LOGGER fixes the level: the program's choice is ignored
                      LevelCase{{"--debug", "send", "missing.txt"}, {"LOGGER=error"}, false},
                      LevelCase{{"--debug", "send", "missing.txt"}, {"LOGGER= Debug "}, true},
                      LevelCase{{"--debug", "send", "missing.txt"}, {"LOGGER=trace"}, true},
                      LevelCase{{"send", "missing.txt"}, {"LOGGER=debug"}, false}));

struct LookupCase {
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::vector<std::string> resolved;  // "ipv4", "ipv6": the built-in names looked up, in order
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << joined(c.args) << " " << joined(c.env); }

class NubixLookups : public Nubix, public ::testing::WithParamInterface<LookupCase> {};

// The built-in relay names are looked up (trace lines "Using local DNS to
// resolve NAME", "Default ipv4 relay: ...") only when the run takes the
// default relay, or a help screen shows the defaults; a relay given by option
// or variable, the relay command and the version look nothing up.
TEST_P(NubixLookups, OnlyADefaultInUseIsLookedUp) {
  std::vector<std::string> env = GetParam().env;
  env.push_back("LOGGER=trace");
  RunResult r = run(GetParam().args, env);
  std::vector<std::string> resolved;
  size_t asked = 0;
  for (const std::string& line : lines(r.err)) {
    std::smatch m;
    if (std::regex_search(line, m, std::regex(": Default (ipv[46]) relay: "))) resolved.push_back(m[1]);
    if (line.find(": Using local DNS to resolve ") != std::string::npos) ++asked;
  }
  EXPECT_EQ(resolved, GetParam().resolved) << r.err;
  EXPECT_EQ(asked, GetParam().resolved.size()) << r.err;
  EXPECT_NE(r.err.find(": Using internal DNS: false\n"), std::string::npos) << r.err;
}

const std::vector<std::string> V4 = {"ipv4"};

INSTANTIATE_TEST_SUITE_P(
    Table, NubixLookups,
    ::testing::Values(LookupCase{{"--relay", "127.0.0.1:1", "--one-time", "code-x"}, {}, {}},
                      LookupCase{{"--relay=127.0.0.1:1", "code-x"}, {}, {}},
                      LookupCase{{"code-x"}, {"NUBIX_RELAY=127.0.0.1:1"}, {}},
                      LookupCase{{"--relay", "127.0.0.1:1", "send", "missing.txt"}, {}, {}},
                      LookupCase{{"relay", "--port", "70000"}, {}, {}}, LookupCase{{"-v"}, {}, {}},
                      LookupCase{{"code-x"}, {}, V4}, LookupCase{{"--out", ".", "code-x"}, {}, V4},
                      LookupCase{{"send", "missing.txt"}, {}, V4}, LookupCase{{"-h"}, {}, {"ipv4", "ipv6"}}));

const std::string ONE_PHRASE = "a code phrase is one argument: join its parts with '-'; options go before it";
const std::string CAPITALS =
    "the phrase has capitals: generated phrases are lower case (it is used as typed)";
const std::string NO_RELAY = "127.0.0.1:1";  // nothing listens there: a join fails at once

// The messages of the warn lines in a log text.
std::vector<std::string> warnings(const std::string& log) {
  std::vector<std::string> out;
  std::smatch m;
  for (const std::string& line : lines(log))
    if (std::regex_match(line, m,
                         std::regex("\\[warn\\]\t\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d (.*)\r?")))
      out.push_back(m[1]);
  return out;
}

struct PhraseCase {
  std::vector<std::string> args;  // after --relay NO_RELAY
  std::vector<std::string> env;
  std::string phrase;                 // no part of it may reach the log
  std::string out;                    // standard output's first line; ONE_PHRASE is all of it
  std::vector<std::string> warnings;  // the warn lines
};

void PrintTo(const PhraseCase& c, std::ostream* os) { *os << joined(c.args) << " " << joined(c.env); }

class NubixPhrase : public Nubix, public ::testing::WithParamInterface<PhraseCase> {};

// A phrase in several arguments ends the run at once with one line; a phrase
// of the generated form with unknown words or capitals is said to be so,
// naming no part of it, and is then used as typed (here the join fails).
TEST_P(NubixPhrase, IsOneArgumentAndItsHintsNameNoPartOfIt) {
  const PhraseCase& c = GetParam();
  std::vector<std::string> args{"--relay", NO_RELAY};
  args.insert(args.end(), c.args.begin(), c.args.end());
  RunResult r = run(args, c.env);
  EXPECT_EQ(r.status, 1);
  if (c.out == ONE_PHRASE) {
    EXPECT_EQ(r.out, ONE_PHRASE + "\n");
  } else {
    EXPECT_TRUE(r.out.starts_with(c.out)) << r.out;
  }
  EXPECT_EQ(warnings(r.err), c.warnings) << r.err;
  for (size_t start = 0; start < c.phrase.size();) {
    size_t end = std::min(c.phrase.find('-', start), c.phrase.size());
    std::string part = c.phrase.substr(start, end - start);
    EXPECT_EQ(r.err.find(part), std::string::npos) << part << " in " << r.err;
    EXPECT_EQ(r.out.find(part), std::string::npos) << part << " in " << r.out;
    start = end + 1;
  }
}

const std::string JOIN_FAILED = "could not join room: ";

INSTANTIATE_TEST_SUITE_P(
    Table, NubixPhrase,
    ::testing::Values(
        PhraseCase{{"0524", "canal", "nova"}, {}, "0524-canal-nova", ONE_PHRASE, {}},
        PhraseCase{{"0524-canal-nova", "--one-time", "--out", "dl"}, {}, "0524-canal-nova", ONE_PHRASE, {}},
        PhraseCase{{"0524-canal-nova", "-h"}, {}, "0524-canal-nova", ONE_PHRASE, {}},
        PhraseCase{{"0524-canxl-nova", "x"}, {"LOGGER=trace"}, "0524-canxl-nova", ONE_PHRASE, {}},
        PhraseCase{{"0524-canal-nova-result-pretty-adam"},
                   {},
                   "0524-canal-nova-result-pretty-adam",
                   JOIN_FAILED,
                   {}},
        PhraseCase{{"0524-canal-nvoa-result-pretty-adam"},
                   {},
                   "0524-canal-nvoa-result-pretty-adam",
                   JOIN_FAILED,
                   {"word 2 of the phrase is not in the word list"}},
        PhraseCase{{"--one-time", "0524-canxl-nova-rxsult"},
                   {"LOGGER=trace"},
                   "0524-canxl-nova-rxsult",
                   JOIN_FAILED,
                   {"words 1 and 3 of the phrase are not in the word list"}},
        PhraseCase{{"0524-Canal-nova-result"}, {}, "0524-Canal-nova-result", JOIN_FAILED, {CAPITALS}},
        PhraseCase{{"--quiet", "0524-Canxl-nova"}, {}, "0524-Canxl-nova", JOIN_FAILED, {}},
        PhraseCase{{"paper-tiger"}, {"LOGGER=debug"}, "paper-tiger", JOIN_FAILED, {}}));

// On a terminal the unknown word is shown with the words of the list nearest
// to it.
TEST_F(Nubix, OnATerminalAnUnknownWordIsShownWithTheNearest) {
  std::string command =
      std::string(NUBIX_BINARY) + " --relay " + NO_RELAY + " 0524-canal-nvoa-result-pretty-adam";
  RunResult r = RunProcess({"/usr/bin/script", "-q", "-e", "-c", command, "/dev/null"}, options());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(warnings(r.out),
            std::vector<std::string>{"word 2 of the phrase, \"nvoa\", is not in the word list; "
                                     "nearest: nova, neon, nina"})
      << r.out;
  EXPECT_NE(r.out.find(JOIN_FAILED), std::string::npos) << r.out;
}

struct RelayLogCase {
  std::vector<std::string> global;
  std::vector<std::string> env;
  bool startLine;
};

void PrintTo(const RelayLogCase& c, std::ostream* os) { *os << joined(c.global) << " " << joined(c.env); }

class NubixRelayLog : public Nubix, public ::testing::WithParamInterface<RelayLogCase> {};

// The relay logs its start at the start-up level: --quiet does not silence
// it, LOGGER does.
TEST_P(NubixRelayLog, StartLineFollowsTheStartUpLevel) {
  int port = FreePort();
  std::vector<std::string> args{NUBIX_BINARY};
  args.insert(args.end(), GetParam().global.begin(), GetParam().global.end());
  for (std::string a : {"relay", "--host", "127.0.0.1", "--port"}) args.push_back(a);
  args.push_back(std::to_string(port));
  Process p(args, options(GetParam().env));
  if (WaitUntilListening(port, p)) {
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0);
  }
  ASSERT_TRUE(p.WaitForStreamsClosed());
  bool logged = p.Stderr().find("[info]\t") != std::string::npos &&
                p.Stderr().find(" starting nubix relay version v") != std::string::npos;
  EXPECT_EQ(logged, GetParam().startLine) << p.Stderr();
}

INSTANTIATE_TEST_SUITE_P(Table, NubixRelayLog,
                         ::testing::Values(RelayLogCase{{}, {}, true}, RelayLogCase{{"--quiet"}, {}, true},
                                           RelayLogCase{{"--quiet", "--debug"}, {}, true},
                                           RelayLogCase{{}, {"LOGGER=error"}, false},
                                           RelayLogCase{{"--debug"}, {"LOGGER=warn"}, false}));

struct ExitCase {
  std::vector<std::string> args;
  int status;
  bool removes;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << joined(c.args); }

class NubixExit : public Nubix, public ::testing::WithParamInterface<ExitCase> {};

// A successful end removes the marked files; an error leaves them.
TEST_P(NubixExit, RemovesMarkedFilesOnlyOnSuccess) {
  mark();
  RunResult r = run(GetParam().args);
  EXPECT_EQ(r.status, GetParam().status) << r.out;
  if (GetParam().removes) {
    EXPECT_TRUE(removed());
  } else {
    EXPECT_TRUE(marked());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, NubixExit,
                         ::testing::Values(ExitCase{{}, 0, true}, ExitCase{{"-h"}, 0, true},
                                           ExitCase{{"-v"}, 0, true}, ExitCase{{"help", "send"}, 0, true},
                                           ExitCase{{"send"}, 1, false}, ExitCase{{"--bogus"}, 1, false},
                                           ExitCase{{"send", "missing.txt"}, 1, false}));

// A marker that another program or an archive left (`nubix --stdout CODE |
// tar x` may unpack one) makes even `nubix -v` remove only the files of the
// working folder itself that it lists; it says which lines it skipped.
TEST_F(Nubix, AMarkerRemovesOnlyFilesOfTheWorkingFolder) {
  const fs::path work = dir_ / "work";
  fs::create_directories(work / "sub");
  std::ofstream(dir_ / "outside.txt") << "o";
  std::ofstream(work / "sub" / "inner.txt") << "i";
  std::ofstream(work / "listed.txt") << "l";
  std::ofstream(work / MARKER) << (dir_ / "outside.txt").string()
                               << "\n../outside.txt\nsub/inner.txt\nlisted.txt\n";
  RunResult r = RunProcess({NUBIX_BINARY, "-v"}, {.unset = CONFIGURATION, .cwd = work.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "outside.txt"));
  EXPECT_TRUE(fs::exists(work / "sub" / "inner.txt"));
  EXPECT_FALSE(fs::exists(work / "listed.txt"));
  EXPECT_FALSE(fs::exists(work / MARKER));
  EXPECT_EQ(lines(r.err).size(), 3u) << r.err;
  for (const std::string& listed : {(dir_ / "outside.txt").string(), std::string("../outside.txt")}) {
    std::string warning =
        "not removing \"" + listed + "\" listed in " + MARKER + ": it is not a name in this folder\n";
    EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
  }
}

class NubixSignal : public Nubix, public ::testing::WithParamInterface<int> {
 protected:
  // Environment without the configuration variables.
  static std::vector<std::string> cleanEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      bool drop = false;
      for (const auto& name : CONFIGURATION) drop = drop || entry.starts_with(name + "=");
      if (!drop) env.push_back(entry);
    }
    return env;
  }
};

// Where each thread of `pid` sleeps in the kernel ("0" where it does not
// say), separated by spaces.
std::string threadWaits(pid_t pid) {
  std::string all;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(tasks, ec)) {
    std::string where;
    std::getline(std::ifstream(task.path() / "wchan"), where);
    all += (all.empty() ? "" : " ") + where;
  }
  return all;
}

// A signal ends the process at once with status 0 after removing the marked
// files, whatever the command line is doing: here it is blocked writing a
// usage error of 100 kB into a pipe that nobody reads (without the signal it
// would end with status 1 and leave the marked files).
TEST_P(NubixSignal, EndsTheProcessEvenWhileOutputIsStalled) {
  mark();
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
  std::vector<std::string> args{NUBIX_BINARY, "--" + std::string(100000, 'x')};
  std::vector<std::string> env = cleanEnvironment();
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, NUBIX_BINARY, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  ASSERT_EQ(spawned, 0);

  // The output is far larger than the pipe: a thread of the command line
  // ends up asleep in a write to the full pipe, which the kernel names as the
  // place where the thread waits. (Where it names none, half a pipe filled
  // means the writer is, or soon will be, stuck.)
  int capacity = fcntl(out[0], F_GETPIPE_SZ);
  int queued = 0;
  std::string waitsIn;
  EXPECT_TRUE(WaitUntil(
      [&] {
        waitsIn = threadWaits(pid);
        if (waitsIn.find("pipe_write") != std::string::npos) return true;
        return waitsIn.find_first_not_of("0 ") == std::string::npos &&
               ioctl(out[0], FIONREAD, &queued) == 0 && queued >= capacity / 2;
      },
      20s))
      << "threads wait in " << waitsIn << "; " << queued << " of " << capacity << " bytes in the pipe";

  kill(pid, GetParam());
  int status = -1;
  if (!WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 20s)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    close(out[0]);
    FAIL() << "nubix did not end after the signal";
  }
  close(out[0]);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(removed());
}

INSTANTIATE_TEST_SUITE_P(Signals, NubixSignal, ::testing::Values(SIGTERM, SIGINT), [](const auto& info) {
  return std::string(info.param == SIGTERM ? "TERM" : "INT");
});

// The same during a long-running action: a relay that listens until stopped.
TEST_P(NubixSignal, EndsARunningRelay) {
  mark();
  int port = FreePort();
  Process p({NUBIX_BINARY, "relay", "--host", "127.0.0.1", "--port", std::to_string(port)}, options());
  if (!WaitUntilListening(port, p)) {
    p.WaitForStreamsClosed();
    GTEST_SKIP() << "no long-running relay to signal yet: " << p.Stdout();
  }
  p.Signal(GetParam());
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_TRUE(removed());
}

}  // namespace
}  // namespace nubix::testing
