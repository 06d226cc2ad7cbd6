#pragma once
// A small table-driven command-line parser: an application with global
// options, commands with their own options, and a default action.
//
// Dispatch: options before the first positional argument are global; when the
// first positional argument names a command (or alias), that command runs
// with its own options and the remaining arguments; otherwise the default
// action runs with all positional arguments. Options take one or two dashes,
// a value after a blank or "="; option parsing stops at the first positional
// argument. The parser adds its own help/h and version/v switches to the
// global options, help/h to every command's options and a help/h command.

#include <ostream>
#include <string>
#include <vector>

#include "cli/context.h"
#include "cli/flag.h"
#include "error/error.h"

namespace nubix::cli {

struct Command {
  std::string Name{};
  std::vector<std::string> Aliases{};
  std::string Usage{};                 // one line, in the command list
  std::string Description{};           // under DESCRIPTION in the command's help
  std::string ArgsUsage{};             // arguments shown in USAGE; empty: "[arguments...]"
  Completion Args = Completion::None;  // what a shell offers for the positional arguments
  std::string HelpName{};              // empty: the application name, a blank and the command name
  std::vector<Flag> Flags{};
  Action Run{};
};

struct App {
  std::string Name{};
  std::string Version{};
  std::string Usage{};      // one line, after the name under NAME
  std::string UsageText{};  // under USAGE
  bool EnableBashCompletion = false;
  std::vector<Command> Commands{};
  std::vector<Flag> Flags{};
  Action DefaultAction{};
  std::ostream* Out = nullptr;  // help, version and usage errors
};

inline constexpr std::string_view COMPLETION_FLAG = "--generate-bash-completion";

// Runs the application over args (args[0] is the program name); returns the
// error of the action that ran, or the usage error, or nothing.
Result<void> RunApp(const App& app, const std::vector<std::string>& args);

// The options and commands as the user sees them, the parser's own included.
std::vector<Flag> GlobalFlags(const App& app);
std::vector<Flag> CommandFlags(const Command& command);
std::vector<Command> AllCommands(const App& app);
std::string HelpName(const App& app, const Command& command);

}  // namespace nubix::cli
