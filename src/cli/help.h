#pragma once
// Help and version texts, laid out through the column aligner: sections of a
// heading line and content indented by three blanks, separated by blank lines.

#include <string>

#include "cli/flag.h"

namespace nubix::cli {

struct App;
struct Command;

// NAME, USAGE, VERSION, COMMANDS, GLOBAL OPTIONS.
std::string AppHelp(const App& app);

// NAME, USAGE, DESCRIPTION (when there is one), OPTIONS.
std::string CommandHelp(const App& app, const Command& command);

// "<name> version <version>\n".
std::string VersionText(const App& app);

// "--name value, -n value\tusage (default: ...) [$ENV]", before alignment.
std::string FlagLine(const Flag& flag);

}  // namespace nubix::cli
