#pragma once
// The manual page of an application, in roff (man macros): a hand-written
// template whose placeholders are filled from the option and command tables,
// so that the page and the help never disagree.
//
// Placeholders, each on a line of its own in the template except @VERSION@
// and @DATE@, which may stand anywhere:
//   @VERSION@         the version
//   @DATE@            the date given to ManPage
//   @NAME@            "name \- usage", the line of the NAME section
//   @SYNOPSIS@        one line per command
//   @COMMANDS@        a subsection per command with its options
//   @OPTIONS@         the global options that have an effect
//   @UNREAD_OPTIONS@  the global options accepted without effect
//   @ENVIRONMENT@     the environment variables that set option defaults
// Every placeholder must appear; any other @WORD@ of capitals is an error.

#include <string>
#include <string_view>

#include "error/error.h"

namespace nubix::cli {

struct App;

// Defaults are those of the tables; the environment is not consulted.
Result<std::string> ManPage(const App& app, std::string_view manTemplate, std::string_view date);

}  // namespace nubix::cli
