#include "cli/help.h"

#include <utility>
#include <vector>

#include "cli/parser.h"
#include "cli/tab_aligner.h"

namespace nubix::cli {
namespace {

// A heading and its entries: one entry for a text, one per command or option
// for lists. Each entry is indented by three blanks; a multi-line text keeps
// its own line breaks and leading blanks after the first line.
struct Section {
  std::string heading;
  std::vector<std::string> entries;
};

std::string render(const std::vector<Section>& sections) {
  std::string text;
  for (const Section& s : sections) {
    // The blank line goes before each section but the first, so the text does not end with one.
    if (!text.empty()) text += '\n';
    text += s.heading + ":\n";
    for (const auto& entry : s.entries) text += "   " + entry + "\n";
  }
  return AlignColumns(text, AlignOptions{.minWidth = 1, .tabWidth = 8, .padding = 2, .padChar = ' '});
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += separator;
    out += p;
  }
  return out;
}

std::vector<std::string> flagLines(const std::vector<Flag>& flags) {
  std::vector<std::string> lines;
  for (const Flag& f : flags) lines.push_back(FlagLine(f));
  return lines;
}

// The default as the user will get it: from the environment when set there.
std::string shownDefault(const Flag& flag) {
  auto env = EnvValue(flag);
  switch (flag.Kind) {
    case FlagKind::Switch:
      if (env) {
        if (auto on = ParseSwitch(*env)) return *on ? "true" : "false";
      }
      return "false";
    case FlagKind::Integer:
      if (env) {
        if (auto n = ParseInteger(*env)) return std::to_string(*n);
      }
      return std::to_string(flag.DefaultInt);
    case FlagKind::Text: {
      std::string text = env ? *env : flag.TextDefault();
      return text.empty() ? std::string() : "\"" + text + "\"";
    }
  }
  return "";
}

}  // namespace

// With NUBIX_PORT unset, the port option gives `--port value`, a tab, then `port of the relay
// (default: 9009) [$NUBIX_PORT]`.
std::string FlagLine(const Flag& flag) {
  std::vector<std::string> names;
  for (const auto& name : flag.Names()) names.push_back(Dashed(name) + (flag.TakesValue() ? " value" : ""));
  std::string line = join(names, ", ") + "\t" + flag.Usage;
  std::string def = shownDefault(flag);
  if (!def.empty()) line += " (default: " + def + ")";
  if (!flag.EnvVar.empty()) line += " [$" + flag.EnvVar + "]";
  return line;
}

std::string AppHelp(const App& app) {
  std::vector<std::string> commands;
  for (const Command& c : AllCommands(app)) {
    std::vector<std::string> names{c.Name};
    names.insert(names.end(), c.Aliases.begin(), c.Aliases.end());
    commands.push_back(join(names, ", ") + "\t" + c.Usage);
  }
  return render({
      {"NAME", {app.Name + " - " + app.Usage}},
      {"USAGE", {app.UsageText}},
      {"VERSION", {app.Version}},
      {"COMMANDS", commands},
      {"GLOBAL OPTIONS", flagLines(GlobalFlags(app))},
  });
}

std::string CommandHelp(const App& app, const Command& command) {
  std::string name = HelpName(app, command);
  // The man page falls back to the same words, so the two have to change together.
  std::string args = command.ArgsUsage.empty() ? "[arguments...]" : command.ArgsUsage;
  std::vector<Section> sections{
      {"NAME", {name + " - " + command.Usage}},
      {"USAGE", {name + " [command options] " + args}},
  };
  // Skipped when empty, so that no heading stands without content.
  if (!command.Description.empty()) sections.push_back({"DESCRIPTION", {command.Description}});
  sections.push_back({"OPTIONS", flagLines(CommandFlags(command))});
  return render(sections);
}

std::string VersionText(const App& app) { return app.Name + " version " + app.Version + "\n"; }

}  // namespace nubix::cli
