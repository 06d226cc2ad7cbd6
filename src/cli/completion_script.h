#pragma once
// The bash completion script of an application, made from its option and
// command tables: a static script, so that pressing Tab never starts the
// program.

#include <string>

namespace nubix::cli {

struct App;

// A script for bash that defines the completion function and registers it
// for the application's name. Options accepted without effect are not offered.
std::string BashCompletionScript(const App& app);

}  // namespace nubix::cli
