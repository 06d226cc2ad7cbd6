/*
 * Runs the probe program with chosen arguments, environment and folders, then judges start-up by
 * the probe's output, its trace log and the files it leaves behind. Start-up changes process-wide
 * settings, so the test process never calls it and its own DEFAULT_RELAY values stay usable as
 * expected text. The parameterised scan covers how options, environment and marker files select
 * the resolver. The StartupResolve tests go on to the relay defaults, resolved through a local DNS
 * responder, through the public server list, or with no network to reach.
 */
#include "models/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <sstream>

#include "models/defaults.h"
#include "models/dns_responder.h"
#include "models/probe_run.h"
#include "models/test_files.h"

namespace nubix::models::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using namespace std::chrono_literals;

const std::string P = "models_probe";
const std::string homeMarker = "home/.config/nubix/internal-dns";
const std::string xdgMarker = "xdg/nubix/internal-dns";
const std::string cwdMarker = "cwd/internal-dns";

// The messages of the trace lines in a log text, in order.
std::vector<std::string> traceMessages(const std::string& log) {
  // Start-up's standard error may hold lines of other levels; those without the trace prefix are
  // dropped rather than treated as errors.
  std::vector<std::string> messages;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("[trace]\t", 0) != 0) continue;
    size_t at = line.find(": ", line.find(' '));
    messages.push_back(at == std::string::npos ? line : line.substr(at + 2));
  }
  return messages;
}

// A bound that catches a hang; sanitizers slow the 36 resolver threads down.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr auto startupBound = 3000ms;
#else
constexpr auto startupBound = 1500ms;
#endif

// POSIX umask() can only report the mask by replacing it, hence the second call that puts it back.
// Between the two calls the mask of the whole process is 0, so no other thread may be creating
// files then.
mode_t currentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// One start-up run: what exists before it, how the probe is called, and what must hold afterwards.
// `internal` is the expected INTERNAL_DNS value; a marker that the case neither creates nor rules
// out is simply not checked.
struct ScanCase {
  std::string label;
  std::vector<std::string> argv;
  std::vector<std::string> env;     // "@" stands for the case's temporary folder
  std::vector<std::string> before;  // files (relative to it) that exist beforehand, with content
  bool internal;
  std::vector<std::string> created;  // markers that exist afterwards, empty
  std::vector<std::string> absent;   // paths that do not exist afterwards
};

// GoogleTest finds this overload by argument-dependent lookup and names the case by its label in
// failure messages.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.label; }

class StartupScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(StartupScan, SelectsTheResolverAndTheMarker) {
  const ScanCase& c = GetParam();
  TempDir dir;
  // The probe's working folder has to exist for every case, also where no file is placed in it.
  fs::create_directories(dir.path / "cwd");
  // The content is deliberately not empty: the size check below can then tell a marker that was
  // emptied from one left as it was.
  for (const auto& f : c.before) WriteFile(dir / f, "x");
  ProbeRun run{c.argv, {}, dir / "cwd", ""};
  for (std::string e : c.env) {
    // Each pass searches again from the start of the string, so the loop ends only if the folder's
    // own path contains no "@".
    for (size_t at; (at = e.find('@')) != std::string::npos;) e.replace(at, 1, dir.path.string());
    run.env.push_back(e);
  }

  auto r = RunProbe(run);
  EXPECT_EQ(r.status, 0) << r.err;
  // Only the first line matters here; the later ones hold relay names and lookup results, which
  // depend on the machine's resolver.
  EXPECT_THAT(r.out, StartsWith(std::string("INTERNAL_DNS=") + (c.internal ? "true" : "false") + "\n"));
  mode_t mask = currentUmask();
  for (const auto& m : c.created) {
    struct stat st {};
    // A missing marker ends the test here, because the checks below read `st`.
    ASSERT_EQ(stat((dir / m).c_str(), &st), 0) << m;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << m;
    EXPECT_EQ(st.st_size, 0) << m;
    // The probe is expected to run under the same mask as this process. With a mask of 022 a
    // marker must come out as 0644, and a folder made for it as 0700.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << m;
    // When the marker was there beforehand, WriteFile made its folder with default permissions, so
    // the folder's mode would say nothing about the probe. Only the direct parent is examined, not
    // the folders above it.
    bool folderWasMade = std::none_of(c.before.begin(), c.before.end(), [&](auto& b) { return b == m; });
    if (folderWasMade) {
      ASSERT_EQ(stat(fs::path(dir / m).parent_path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700 & ~mask) << m;
    }
  }
  for (const auto& a : c.absent) EXPECT_FALSE(fs::exists(dir / a)) << a;
}

// The folder itself does not exist beforehand unless a case puts a file in it, so remembering has
// to create the whole path.
const std::vector<std::string> home = {"HOME=@/home"};

// The cases pin these rules: an option counts only when spelled exactly, but at any position, even
// argv[0]. The first of --internal-dns and --remember decides, so a --remember that comes second
// writes no marker. The configuration folder comes from VEXO_CONFIG_DIR, then XDG_CONFIG_HOME,
// then HOME, and a marker under a lower-ranked one is ignored. With VEXO_CONFIG_DIR set but empty,
// or no variable at all, a marker in the working folder is still read, yet --remember writes none
// and leaves the setting false.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartupScan,
    ::testing::Values(
        ScanCase{"nothing", {P}, home, {}, false, {}, {homeMarker}},
        ScanCase{"internal dns", {P, "--internal-dns"}, home, {}, true, {}, {homeMarker}},
        ScanCase{"among file names", {P, "send", "a.txt", "--internal-dns", "b.txt"}, home, {}, true, {}, {}},
        ScanCase{"as the program path", {"--internal-dns"}, home, {}, true, {}, {}},
        ScanCase{"with a value", {P, "--internal-dns=true"}, home, {}, false, {}, {}},
        ScanCase{"single dash", {P, "-internal-dns"}, home, {}, false, {}, {}},
        ScanCase{"abbreviated", {P, "--internal"}, home, {}, false, {}, {}},
        ScanCase{"remember", {P, "--remember"}, home, {}, true, {homeMarker}, {}},
        ScanCase{"remember after internal dns",
                 {P, "--internal-dns", "--remember"},
                 home,
                 {},
                 true,
                 {},
                 {homeMarker}},
        ScanCase{"remember before internal dns",
                 {P, "--remember", "x", "--internal-dns"},
                 home,
                 {},
                 true,
                 {homeMarker},
                 {}},
        ScanCase{
            "remember empties the marker", {P, "--remember"}, home, {homeMarker}, true, {homeMarker}, {}},
        ScanCase{"marker present", {P}, home, {homeMarker}, true, {}, {}},
        ScanCase{"own folder",
                 {P, "--remember"},
                 {"VEXO_CONFIG_DIR=@/own", "XDG_CONFIG_HOME=@/xdg", "HOME=@/home"},
                 {},
                 true,
                 {"own/internal-dns"},
                 {xdgMarker, homeMarker}},
        ScanCase{"own folder empty: marker in cwd",
                 {P},
                 {"VEXO_CONFIG_DIR=", "HOME=@/home"},
                 {cwdMarker},
                 true,
                 {},
                 {}},
        ScanCase{"own folder empty: remember makes nothing",
                 {P, "--remember"},
                 {"VEXO_CONFIG_DIR=", "HOME=@/home"},
                 {},
                 false,
                 {},
                 {cwdMarker, homeMarker}},
        ScanCase{"xdg",
                 {P, "--remember"},
                 {"XDG_CONFIG_HOME=@/xdg", "HOME=@/home"},
                 {},
                 true,
                 {xdgMarker},
                 {homeMarker}},
        ScanCase{
            "xdg marker present", {P}, {"XDG_CONFIG_HOME=@/xdg", "HOME=@/home"}, {xdgMarker}, true, {}, {}},
        ScanCase{
            "xdg before home", {P}, {"XDG_CONFIG_HOME=@/xdg", "HOME=@/home"}, {homeMarker}, false, {}, {}},
        ScanCase{"no home: marker in cwd", {P}, {}, {cwdMarker}, true, {}, {}},
        ScanCase{"no home: remember makes nothing", {P, "--remember"}, {}, {}, false, {}, {cwdMarker}},
        // Examining own/internal-dns fails (not a folder), which is not "absent".
        ScanCase{"marker path cannot be examined", {P}, {"VEXO_CONFIG_DIR=@/own"}, {"own"}, true, {}, {}}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in these names and requires them
      // to be unique, so labels must differ in more than punctuation. "xdg before home" becomes
      // "xdg_before_home". The cast is needed because isalnum is undefined for negative char
      // values.
      std::string name;
      for (char ch : info.param.label) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

// With the system resolver: start-up resolves nothing; the defaults, once
// asked for, are the results joined with the port (IPv6 in brackets), with
// no filtering by family, and failures leave them empty; the trace lines.
TEST(StartupResolve, DefaultsAndTraceLines) {
  // The responder has to outlive both probe runs, which reach it through the mounted resolv.conf.
  DnsResponder server("127.0.0.1", {{{"v4.test", {"10.1.2.3"}}, {"v6.test", {"fd00::1"}}}});
  ASSERT_EQ(server.Error(), "");
  TempDir dir;
  WriteFile(dir / "resolv.conf", "nameserver 127.0.0.1\n");
  auto run = [&](const std::string& relay, const std::string& relay6) {
    return RunProbe(
        {{P},
         {"LOGGER=trace", "HOME=" + dir.path.string(), "PROBE_RELAY=" + relay, "PROBE_RELAY6=" + relay6},
         "",
         dir / "resolv.conf"});
  };

  auto r = run("v4.test", "v6.test");
  EXPECT_EQ(r.out,
            "INTERNAL_DNS=false\nAFTER_STARTUP=v4.test v6.test\nDEFAULT_RELAY=10.1.2.3:9009\n"
            "DEFAULT_RELAY6=[fd00::1]:9009\n")
      << r.err;
  // ElementsAre demands exactly these messages in this order, so a lookup made before its default
  // was asked for, or made twice, fails the test.
  EXPECT_THAT(traceMessages(r.err),
              ElementsAre("Using internal DNS: false", "Using local DNS to resolve v4.test",
                          "Default ipv4 relay: 10.1.2.3", "Using local DNS to resolve v6.test",
                          "Default ipv6 relay: fd00::1"));

  // An unknown name leaves its default empty without a port, and an IPv4 address found for the
  // IPv6 default is joined without brackets.
  r = run("unknown.test", "v4.test");
  EXPECT_EQ(r.out,
            "INTERNAL_DNS=false\nAFTER_STARTUP=unknown.test v4.test\nDEFAULT_RELAY=\n"
            "DEFAULT_RELAY6=10.1.2.3:9009\n")
      << r.err;
  EXPECT_THAT(traceMessages(r.err),
              ElementsAre("Using internal DNS: false", "Using local DNS to resolve unknown.test",
                          "Default ipv4 relay: ", "Using local DNS to resolve v4.test",
                          "Default ipv6 relay: 10.1.2.3"));
}

// With the built-in resolver and no network: every public server is asked
// once per name, none answers, both defaults end empty.
TEST(StartupResolve, InternalDnsTraceLines) {
  TempDir dir;
  auto r = RunProbe({{P, "--internal-dns"}, {"LOGGER=trace", "HOME=" + dir.path.string()}, "", ""});
  EXPECT_EQ(r.out, "INTERNAL_DNS=true\nAFTER_STARTUP=" + DEFAULT_RELAY + " " + DEFAULT_RELAY6 +
                       "\nDEFAULT_RELAY=\nDEFAULT_RELAY6=\n")
      << r.err;
  auto messages = traceMessages(r.err);
  ASSERT_FALSE(messages.empty());
  // Only the first and last messages have a fixed place; those of the resolver threads in between
  // may come in any order.
  EXPECT_EQ(messages.front(), "Using internal DNS: true");
  EXPECT_EQ(messages.back(), "Default ipv6 relay: ");

  // The built-in names, as this build has them (Startup never runs in the test process).
  for (const std::string& name : {DEFAULT_RELAY, DEFAULT_RELAY6}) {
    // A multiset, so that a server asked twice for one name fails the comparison instead of being
    // merged.
    std::multiset<std::string> asked;
    size_t collected = 0;
    for (const auto& m : messages) {
      // The two spaces surround the empty address of a failed lookup. The resolver threads name
      // their server after it, while the collector's line stops after "to ", which is why that one
      // is compared whole and counted.
      std::string prefix = "Resolved " + name + " to  using ";
      if (m.rfind(prefix, 0) == 0) asked.insert(m.substr(prefix.size()));
      if (m == "Resolved " + name + " to ") ++collected;
    }
    EXPECT_EQ(asked, std::multiset<std::string>(publicDNS.begin(), publicDNS.end())) << name;
    EXPECT_EQ(collected, publicDNS.size()) << name;
  }
}

// No network at all (the test's namespace has only loopback): the real start-up
// and both defaults with the built-in names end quickly, the defaults empty,
// and print nothing at the default level, with either resolver.
TEST(StartupResolve, NoNetwork) {
  TempDir dir;
  // The first entry spells out the pair type, and the bare second entry is converted to it. An
  // unknown option must leave the system resolver selected.
  for (const auto& [option, internal] :
       {std::pair{"--no-such-option", "false"}, {"--internal-dns", "true"}}) {
    auto r = RunProbe({{P, option}, {"HOME=" + dir.path.string()}, "", ""});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("INTERNAL_DNS=") + internal + "\nAFTER_STARTUP=" + DEFAULT_RELAY + " " +
                         DEFAULT_RELAY6 + "\nDEFAULT_RELAY=\nDEFAULT_RELAY6=\n");
    // LOGGER is not set in this run, so the failed lookups must stay below the default log level.
    EXPECT_EQ(r.err, "");
    EXPECT_LT(r.elapsed, startupBound) << option;
    std::printf("start-up without network, %s: %lld ms\n", option, static_cast<long long>(r.elapsed.count()));
  }
}

}  // namespace
}  // namespace nubix::models::testing
