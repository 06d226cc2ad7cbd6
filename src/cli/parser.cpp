/*
 * Runs a command line against an application's tables. RunApp parses in two stages: a global
 * Context takes the words after the program name, and the positional arguments it leaves become
 * the input of a second Context for the command they name. Parsing, the help command and
 * completion draw on the same extended tables, so the built-in entries are accepted and offered
 * alike. Completion does no parsing; it walks the raw words with skipOptions.
 */
#include "cli/parser.h"

#include <iostream>

#include "cli/help.h"
#include "cli/names.h"

namespace nubix::cli {
namespace {

Flag helpFlag() { return {.Name = "help", .Aliases = {"h"}, .Kind = FlagKind::Switch, .Usage = "show help"}; }

Flag versionFlag() {
  return {.Name = "version", .Aliases = {"v"}, .Kind = FlagKind::Switch, .Usage = "print the version"};
}

// "help" alone: the application help; "help <command>": that command's help.
Result<void> helpAction(Context& ctx) {
  if (ctx.Args().empty()) {
    ctx.ShowAppHelp();
    return {};
  }
  const std::string& topic = ctx.Args().front();
  std::vector<Command> commands = AllCommands(ctx.Application());
  // The result points into `commands`, which must live until the help is shown. The list includes
  // the help command itself, so "help help" finds a topic.
  if (const Command* c = FindByName(commands, topic)) {
    ctx.ShowCommandHelp(*c);
    return {};
  }
  return Fail("No help topic for '" + topic + "'");
}

Command helpCommand() {
  return {.Name = "help",
          .Aliases = {"h"},
          .Usage = "Shows a list of commands or help for one command",
          .ArgsUsage = "[command]",
          .Args = Completion::Commands,
          .Run = helpAction};
}

// Index of the first positional argument at or after `start`, skipping
// options and their values; never fails.
size_t skipOptions(const std::vector<Flag>& flags, const std::vector<std::string>& args, size_t start) {
  size_t i = start;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The word after "--" is positional even if it starts with a dash.
    if (arg == "--") return i + 1;
    // A lone "-" counts as a positional argument, not as an option.
    if (arg.size() < 2 || arg[0] != '-') return i;
    std::string_view body(arg);
    body.remove_prefix(body.starts_with("--") ? 2 : 1);
    if (body.find('=') != std::string_view::npos) continue;
    const Flag* f = FindByName(flags, body);
    // An option with a separate value takes up two words: for {app, --out, f, run} and start 1,
    // the result is 3 if "out" takes a value. An unknown option is taken to have none.
    if (f != nullptr && f->TakesValue()) ++i;
  }
  // An option still waiting for its value at the end moves i one past the size, and `start` may
  // lie beyond an empty list; callers rely on a result of at most args.size().
  return std::min(i, args.size());
}

void printOptionNames(std::ostream& out, const std::vector<Flag>& flags) {
  for (const Flag& f : flags)
    for (const auto& name : f.Names()) out << Dashed(name) << '\n';
}

// Completions for the words before the one being completed: option names
// when that word starts with a dash, else the command names at the top level.
void complete(const App& app, std::vector<std::string> args, std::ostream& out) {
  args.pop_back();  // the completion flag itself
  // The size test keeps the program name in args[0] from being taken for an option.
  bool wantOptions = args.size() > 1 && args.back().starts_with("-");
  if (wantOptions) args.pop_back();  // the dash of the option being written
  std::vector<Command> commands = AllCommands(app);
  std::vector<Flag> global = GlobalFlags(app);
  size_t first = skipOptions(global, args, 1);
  if (first >= args.size()) {
    if (wantOptions) {
      printOptionNames(out, global);
    } else {
      for (const Command& c : commands) {
        out << c.Name << '\n';
        for (const auto& alias : c.Aliases) out << alias << '\n';
      }
    }
    return;
  }
  const Command* command = FindByName(commands, args[first]);
  if (command == nullptr) return;  // the default action's free-form arguments
  std::vector<Flag> flags = CommandFlags(*command);
  // Options are offered only until the command's first positional argument, because parsing stops
  // there.
  if (wantOptions && skipOptions(flags, args, first + 1) >= args.size()) printOptionNames(out, flags);
}

}  // namespace

std::vector<Flag> GlobalFlags(const App& app) {
  std::vector<Flag> flags = app.Flags;
  flags.push_back(helpFlag());
  flags.push_back(versionFlag());
  return flags;
}

std::vector<Flag> CommandFlags(const Command& command) {
  std::vector<Flag> flags = command.Flags;
  flags.push_back(helpFlag());
  return flags;
}

std::vector<Command> AllCommands(const App& app) {
  std::vector<Command> commands = app.Commands;
  commands.push_back(helpCommand());
  return commands;
}

std::string HelpName(const App& app, const Command& command) {
  return command.HelpName.empty() ? app.Name + " " + command.Name : command.HelpName;
}

Result<void> RunApp(const App& app, const std::vector<std::string>& args) {
  std::ostream& out = app.Out != nullptr ? *app.Out : std::cout;
  // Checked before parsing, which would meet unfinished words here. The flag counts only as the
  // last word.
  if (app.EnableBashCompletion && !args.empty() && args.back() == COMPLETION_FLAG) {
    complete(app, args, out);
    return {};
  }

  Context global(app, nullptr, out);
  if (auto r = global.Parse(GlobalFlags(app), args, 1); !r) {
    out << "Incorrect Usage. " << r.error().Message() << "\n\n" << AppHelp(app);
    return r;
  }
  if (global.Bool("help")) {
    global.ShowAppHelp();
    return {};
  }
  if (global.Bool("version")) {
    out << VersionText(app);
    return {};
  }

  // `command` points into this local list, so the list has to stay in scope until Run returns.
  std::vector<Command> commands = AllCommands(app);
  const Command* command = global.Args().empty() ? nullptr : FindByName(commands, global.Args().front());
  if (command == nullptr) return app.DefaultAction ? app.DefaultAction(global) : Result<void>{};

  Context local(app, &global, out);
  // Element 0 of the global arguments is the command's own name, so parsing starts at 1, just as
  // the global pass skips the program name.
  if (auto r = local.Parse(CommandFlags(*command), global.Args(), 1); !r) {
    out << "Incorrect Usage: " << r.error().Message() << "\n\n" << CommandHelp(app, *command);
    return r;
  }
  if (local.Bool("help")) {
    local.ShowCommandHelp(*command);
    return {};
  }
  return command->Run ? command->Run(local) : Result<void>{};
}

}  // namespace nubix::cli
