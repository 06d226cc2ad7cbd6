/*
 * Builds the manual page from the application's own command tables and checks the result as text,
 * without rendering it. Most tests pass an app from NewApp and a small inline template to ManPage,
 * cut the page at its headings and search the parts for names in the page's markup. The option and
 * command lists are walked as the app gives them, so a new entry is checked with no change here.
 * The last test needs no app: it reads the packaged page and the README from the source tree and
 * checks the code phrases printed there.
 */
#include "cli/man_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>

#include "command_line_fixture.h"
#include "mnemonicode/nearest_words.h"
#include "mnemonicode/word_list.h"
#include "utils/code_phrase.h"

namespace nubix::cli {
namespace {

// Each heading has one placeholder under it, so a name found in a section came from that
// placeholder.
constexpr std::string_view TEMPLATE =
    ".TH T 1 @DATE@ \"nubix @VERSION@\"\n.SH NAME\n@NAME@\n.SH SYNOPSIS\n@SYNOPSIS@\n.SH "
    "COMMANDS\n@COMMANDS@\n"
    ".SH OPTIONS\n@OPTIONS@\n.SH UNREAD\n@UNREAD_OPTIONS@\n.SH ENVIRONMENT\n@ENVIRONMENT@\n";

// A name as the page writes it: dashes are minus signs.
std::string roff(std::string_view name) {
  // The closing \fR is part of the result, so a search for one name does not match a longer name
  // that starts with it. The \% keeps roff from hyphenating the word.
  std::string out;
  for (char c : Dashed(name)) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return "\\fB\\%" + out + "\\fR";
}

// The page cut into its sections (by ".SH "), by heading.
std::map<std::string, std::string> sections(const std::string& page) {
  std::map<std::string, std::string> out;
  std::istringstream lines(page);
  std::string heading;
  for (std::string line; std::getline(lines, line);) {
    // Only ".SH " cuts; the ".SS " headings of single commands stay inside COMMANDS. Lines before
    // the first heading are filed under an empty one.
    if (line.starts_with(".SH ")) {
      heading = line.substr(4);
    } else {
      out[heading] += line + "\n";
    }
  }
  return out;
}

class ManPageTest : public CommandLineTest {
 protected:
  // When the page cannot be built, the empty map makes the later lookups yield empty strings, so
  // the searches fail without the error being dereferenced.
  std::map<std::string, std::string> Sections() {
    auto page = ManPage(NewApp(out_), TEMPLATE, "2026-01-02");
    EXPECT_TRUE(page) << page.error().Message();
    return page ? sections(*page) : std::map<std::string, std::string>{};
  }
  std::ostringstream out_;
};

// Every global option is on the page, in the list of its kind: with an
// effect, or accepted without one.
TEST_F(ManPageTest, ListsEveryGlobalOptionByItsEffect) {
  auto s = Sections();
  for (const Flag& f : GlobalFlags(NewApp(out_))) {
    const std::string& in = f.NoEffect ? s["UNREAD"] : s["OPTIONS"];
    const std::string& notIn = f.NoEffect ? s["OPTIONS"] : s["UNREAD"];
    for (const auto& name : f.Names()) {
      EXPECT_NE(in.find(roff(name)), std::string::npos) << name;
      EXPECT_EQ(notIn.find(roff(name) + " "), std::string::npos) << name;
      EXPECT_EQ(notIn.find(roff(name) + "\n"), std::string::npos) << name;
    }
  }
}

// The options that the actions and the start-up read are listed with an effect.
TEST_F(ManPageTest, OptionsThatAreReadHaveAnEffect) {
  // Copied, because the map that holds the section is a temporary which ends with this statement.
  std::string options = Sections()["OPTIONS"];
  for (const char* name :
       {"internal-dns", "remember", "debug", "quiet", "relay", "out", "one-time", "help", "version"})
    EXPECT_NE(options.find(roff(name)), std::string::npos) << name;
}

TEST_F(ManPageTest, DescribesEveryCommandWithItsOptions) {
  auto s = Sections();
  App app = NewApp(out_);
  for (const Command& c : AllCommands(app)) {
    size_t at = s["COMMANDS"].find(".SS " + HelpName(app, c));
    ASSERT_NE(at, std::string::npos) << c.Name;
    // Starting one past the command's own heading finds the next one. Cutting there keeps an
    // option of another command from satisfying the checks below.
    size_t end = s["COMMANDS"].find(".SS ", at + 1);
    std::string own = s["COMMANDS"].substr(at, end == std::string::npos ? end : end - at);
    for (const Flag& f : CommandFlags(c)) EXPECT_NE(own.find(roff(f.Name)), std::string::npos) << c.Name;
    for (const auto& alias : c.Aliases) EXPECT_NE(own.find(roff(alias)), std::string::npos) << alias;
    EXPECT_NE(s["SYNOPSIS"].find("\\fB\\%" + c.Name + "\\fR"), std::string::npos) << c.Name;
  }
}

// Defaults are the tables' own: the page does not depend on the environment
// of the build.
TEST_F(ManPageTest, ShowsTheTablesDefaultsAndEveryVariable) {
  // Set before NewApp runs, so an app that took its defaults from the environment would show these
  // values on the page.
  setenv("NUBIX_PORT", "7000", 1);
  setenv("NUBIX_RELAY", "10.9.9.9:1", 1);
  auto page = ManPage(NewApp(out_), TEMPLATE, "2026-01-02");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->find("7000"), std::string::npos);
  EXPECT_EQ(page->find("10.9.9.9"), std::string::npos);
  std::string filled = *page;  // lines of text are broken anywhere at blanks
  std::replace(filled.begin(), filled.end(), '\n', ' ');
  EXPECT_NE(filled.find("(default: \\fB\\%9009\\fR; environment variable \\fB\\%NUBIX_PORT\\fR)"),
            std::string::npos);
  // Cut from the raw page, since the copy above has lost the line ends that mark headings. The
  // line end in the search below also tells NUBIX_RELAY from NUBIX_RELAY6.
  std::string environment = sections(*page)["ENVIRONMENT"];
  for (const char* name : {"NUBIX_RELAY", "NUBIX_RELAY6", "NUBIX_PORT", "SOCKS5_PROXY", "HTTP_PROXY"})
    EXPECT_NE(environment.find(std::string(".B ") + name + "\n"), std::string::npos) << name;
}

TEST_F(ManPageTest, FillsVersionAndDate) {
  auto page = ManPage(NewApp(out_), TEMPLATE, "2026-01-02");
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->starts_with(".TH T 1 2026-01-02 \"nubix v0.1.0\"\n")) << *page;
}

TEST_F(ManPageTest, RejectsTemplatesThatLackOrMisnameAPart) {
  std::string lacking(TEMPLATE);
  // 13 is the length of "@ENVIRONMENT@" with both signs.
  lacking.erase(lacking.find("@ENVIRONMENT@"), 13);
  auto r = ManPage(NewApp(out_), lacking, "d");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "the template lacks the placeholder @ENVIRONMENT@");

  auto unknown = ManPage(NewApp(out_), std::string(TEMPLATE) + "@OPTION@\n", "d");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "unknown placeholder @OPTION@ in the template");

  // Blanks, digits, lower-case letters or a full stop between two signs do not make a placeholder,
  // so this text is accepted.
  EXPECT_TRUE(ManPage(NewApp(out_), std::string(TEMPLATE) + "mail@example.org @ 1@\n", "d"));
}

// A file that cannot be opened gives an empty string, which the caller has to check for.
std::string readSource(const std::string& path) {
  std::ifstream in(std::string(NUBIX_SOURCE_DIR) + "/" + path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The manual page (and the README) show code phrases as they are generated
// and the count of them that the generator gives.
TEST(ManPageText, PhrasesAreShownAsGenerated) {
  // Logarithms of the independent choices add up: four digits of nine values each give about 12.7
  // bits, and each word adds the logarithm of the word list's size.
  const double bits =
      4 * std::log2(9.0) + utils::CODE_PHRASE_WORDS * std::log2(double(mnemonicode::BASE_WORDS));
  for (const char* path : {"packaging/nubix.1.in", "README.md"}) {
    std::string text = readSource(path);
    ASSERT_FALSE(text.empty()) << path;
    // The roff source writes a dash as "\-"; undoing that lets one pattern serve both files.
    for (size_t at; (at = text.find("\\-")) != std::string::npos;) text.replace(at, 2, "-");
    const std::regex phrase(R"(\b[0-9]{4}((-[a-z]+)+))");
    size_t examples = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), phrase); it != std::sregex_iterator();
         ++it) {
      ++examples;
      // For "0524-canal-nova" the group is "-canal-nova", which becomes "canal-nova-". Now each
      // word ends in a dash, and the loop counts two.
      std::string words = (*it)[1].str().substr(1) + "-";
      int count = 0;
      for (size_t start = 0, end; (end = words.find('-', start)) != std::string::npos;
           start = end + 1, ++count)
        EXPECT_TRUE(mnemonicode::IsBaseWord(words.substr(start, end - start))) << path << ": " << it->str();
      EXPECT_EQ(count, utils::CODE_PHRASE_WORDS) << path << ": " << it->str();
    }
    // Without this, a text in which the pattern matches nothing would pass.
    EXPECT_GE(examples, 2u) << path;
  }
  std::string page = readSource("packaging/nubix.1.in");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(page, m, std::regex(R"(about 2\^([0-9.]+))"))) << page;
  // Compared as text, so the page has to give the exponent rounded to a whole number.
  EXPECT_EQ(m[1].str(), std::to_string(std::lround(bits)));
}

}  // namespace
}  // namespace nubix::cli
