/*
 * Fills a man page template with roff text made from the option and command tables. ManPage builds
 * each part first, then copies the template and puts the parts in place of its `@KEY@` marks.
 * Table text is escaped by prose or literal before roff commands are added around it, and fill
 * wraps the result last; escaping later would turn the commands into visible text. The check runs
 * both ways: an unknown mark fails, and so does a part that the template does not use.
 */
#include "cli/man_page.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "cli/parser.h"

namespace nubix::cli {
namespace {

// Text set in roff: backslashes escaped, and a leading dot or quote kept
// from being read as a request.
std::string prose(std::string_view text) {
  // `\&` prints nothing but keeps the dot from standing first: `.5` becomes `\&.5`.
  std::string out = text.starts_with('.') || text.starts_with('\'') ? "\\&" : "";
  for (char c : text) out += c == '\\' ? std::string("\\e") : std::string(1, c);
  return out;
}

// Names and values to be typed as shown: hyphens are minus signs.
std::string literal(std::string_view text) {
  std::string out;
  // prose has to run before this step, since the backslash of the `\-` made here must not be
  // escaped: `no-compress` becomes `no\-compress`.
  for (char c : prose(text)) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += (out.empty() ? "" : "\n") + line;
  return out;
}

// Bold, and never hyphenated at the end of a line.
std::string bold(std::string_view text) { return "\\fB\\%" + literal(text) + "\\fR"; }

// Text lines of at most 80 bytes, broken at blanks; roff fills them again.
// A line that would start with a dot or a quote starts with \& instead.
std::string fill(std::string_view text) {
  // Starting with one empty line makes back() valid from the first word on.
  std::vector<std::string> lines{""};
  size_t start = 0;
  // With `<=` an empty text still makes one pass, with an empty word. After the last word `start`
  // is size + 1, which ends the loop.
  while (start <= text.size()) {
    size_t end = std::min(text.find(' ', start), text.size());
    std::string_view word = text.substr(start, end - start);
    start = end + 1;
    // The 1 is the blank: after 74 bytes a word of 5 still fits (80), and one of 6 starts a new
    // line. A word longer than 80 bytes is not split but gets its own line.
    if (!lines.back().empty() && lines.back().size() + 1 + word.size() > 80) lines.emplace_back();
    if (!lines.back().empty()) {
      lines.back() += ' ';
    } else if (word.starts_with('.') || word.starts_with('\'')) {
      // prose guards only the start of the whole text, while a break can bring a later word to the
      // start of a line.
      lines.back() = "\\&";
    }
    lines.back() += word;
  }
  return joinLines(lines);
}

// A sentence of a description: the text with a final full stop.
std::string sentence(std::string_view text) { return std::string(text) + (text.ends_with('.') ? "" : "."); }

// The code option gives `\fB\%\-\-code\fR \fIvalue\fR, \fB\%\-c\fR \fIvalue\fR`.
std::string optionNames(const Flag& flag) {
  std::string names;
  for (const auto& name : flag.Names()) {
    if (!names.empty()) names += ", ";
    names += bold(Dashed(name)) + (flag.TakesValue() ? " \\fIvalue\\fR" : "");
  }
  return names;
}

// "(default: ...; environment variable ...)", or nothing.
std::string optionDetails(const Flag& flag) {
  // Uses the default from the table, not the environment's as help does, so the page does not
  // depend on the variables set where it is generated. Switches get no default part.
  std::vector<std::string> parts;
  if (flag.Kind == FlagKind::Integer) parts.push_back("default: " + bold(std::to_string(flag.DefaultInt)));
  if (flag.Kind == FlagKind::Text && !flag.DefaultText.empty())
    parts.push_back("default: " + bold(flag.DefaultText));
  if (!flag.EnvVar.empty()) parts.push_back("environment variable " + bold(flag.EnvVar));
  if (parts.empty()) return "";
  std::string text = "(";
  for (size_t i = 0; i < parts.size(); ++i) text += (i ? "; " : "") + parts[i];
  return text + ")";
}

std::string optionEntries(const std::vector<Flag>& flags) {
  std::vector<std::string> lines;
  for (const Flag& f : flags) {
    lines.push_back(".TP");
    // `.TP` takes the next input line as the tag, so the names must stay on one line and are not
    // passed through fill.
    lines.push_back(optionNames(f));
    std::string details = optionDetails(f);
    // Only the usage is escaped here, because the details already hold roff commands.
    lines.push_back(fill(prose(f.Usage) + (details.empty() ? "" : " " + details)));
  }
  return joinLines(lines);
}

// ManPage calls this once for each value of `noEffect`, so a global option lands in exactly one of
// the two lists.
std::vector<Flag> globalFlags(const App& app, bool noEffect) {
  std::vector<Flag> chosen;
  for (const Flag& f : GlobalFlags(app))
    if (f.NoEffect == noEffect) chosen.push_back(f);
  return chosen;
}

// The arguments as the command's help shows them.
std::string argumentsShown(const Command& c) { return c.ArgsUsage.empty() ? "[arguments...]" : c.ArgsUsage; }

std::string commandLine(const App& app, const Command& c) {
  return bold(app.Name) + " [\\fIglobal options\\fR] " + bold(c.Name) + " [\\fIcommand options\\fR] " +
         literal(argumentsShown(c));
}

std::string synopsis(const App& app) {
  std::vector<std::string> lines;
  for (const Command& c : AllCommands(app)) {
    // Without the break roff would run the command lines together into one paragraph.
    lines.push_back(".br");
    lines.push_back(commandLine(app, c));
  }
  return joinLines(lines);
}

std::string commands(const App& app) {
  std::vector<std::string> lines;
  for (const Command& c : AllCommands(app)) {
    lines.push_back(".SS " + literal(HelpName(app, c) + " [command options] " + argumentsShown(c)));
    lines.push_back(fill(prose(sentence(c.Description.empty() ? c.Usage : c.Description))));
    for (const auto& alias : c.Aliases) lines.push_back("Also written " + bold(alias) + ".");
    lines.push_back(optionEntries(CommandFlags(c)));
  }
  return joinLines(lines);
}

std::string environmentEntry(const Flag& flag, const std::string& where) {
  // `where` arrives as finished roff and is therefore not escaped again.
  std::vector<std::string> lines{
      ".TP", ".B " + literal(flag.EnvVar),
      fill("The default of " + bold(Dashed(flag.Name)) + where + ": " + prose(sentence(flag.Usage)))};
  if (flag.NoEffect) lines.push_back("The option has no effect.");
  return joinLines(lines);
}

std::string environment(const App& app) {
  std::vector<std::string> entries;
  for (const Flag& f : GlobalFlags(app))
    if (!f.EnvVar.empty()) entries.push_back(environmentEntry(f, ""));
  for (const Command& c : AllCommands(app))
    for (const Flag& f : CommandFlags(c))
      if (!f.EnvVar.empty()) entries.push_back(environmentEntry(f, " of " + bold(HelpName(app, c))));
  return joinLines(entries);
}

// Lower-case letters are left out, so text such as `name@host` in a template is not taken for a
// mark.
bool isPlaceholderChar(char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }

}  // namespace

Result<std::string> ManPage(const App& app, std::string_view manTemplate, std::string_view date) {
  const std::map<std::string, std::string, std::less<>> parts{
      {"VERSION", literal(app.Version)},
      {"DATE", std::string(date)},
      {"NAME", literal(app.Name) + " \\- " + prose(app.Usage)},
      {"SYNOPSIS", synopsis(app)},
      {"COMMANDS", commands(app)},
      {"OPTIONS", optionEntries(globalFlags(app, false))},
      {"UNREAD_OPTIONS", optionEntries(globalFlags(app, true))},
      {"ENVIRONMENT", environment(app)},
  };
  std::set<std::string, std::less<>> used;
  std::string page;
  size_t i = 0;
  while (i < manTemplate.size()) {
    // With `@NAME@` at i = 0, `end` stops at 5, the key is the 4 characters from 1, and i moves on
    // to 6. If no complete mark starts here, as with `@@`, one character is copied and the scan
    // moves on by one.
    size_t end = i + 1;
    while (end < manTemplate.size() && isPlaceholderChar(manTemplate[end])) ++end;
    if (manTemplate[i] != '@' || end == i + 1 || end >= manTemplate.size() || manTemplate[end] != '@') {
      page += manTemplate[i++];
      continue;
    }
    std::string_view key = manTemplate.substr(i + 1, end - i - 1);
    auto part = parts.find(key);
    if (part == parts.end()) return Fail("unknown placeholder @" + std::string(key) + "@ in the template");
    // Inserted text goes straight to the page and is not searched for marks. The same mark may
    // occur more than once.
    page += part->second;
    used.insert(part->first);
    i = end + 1;
  }
  // The map is sorted, so of several missing marks the alphabetically first is reported.
  for (const auto& [key, text] : parts)
    if (!used.contains(key)) return Fail("the template lacks the placeholder @" + key + "@");
  return page;
}

}  // namespace nubix::cli
