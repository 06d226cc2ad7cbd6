#pragma once
// The nubix command line: its commands, options and actions.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/parser.h"
#include "error/error.h"
#include "models/default_relays.h"
#include "swarm/client.h"
#include "swarm/send_check.h"
#include "tcp/server.h"
#include "utils/code_phrase.h"

namespace nubix::cli {

// The program version; set at build time, "v0.1.0" when that left it empty.
extern std::string Version;

// What the actions call out to; the real swarm client, relay, code phrase
// generator and default relay addresses unless a test puts others in.
struct Services {
  std::function<Result<void>(const swarm::Options&)> RunSwarm = swarm::Run;
  // What `send` checks before it shows the code phrase.
  std::function<Result<void>(const swarm::Options&)> CheckSend = swarm::CheckSend;
  std::function<Result<void>(const std::string& level, const std::string& host, const std::string& port)>
      RunRelay = tcp::Run;
  std::function<std::string()> NewCodePhrase = utils::GetRandomName;
  std::function<std::string()> DefaultRelay = models::DefaultRelay;
  std::function<std::string()> DefaultRelay6 = models::DefaultRelay6;
};

// The application settings. The defaults of --relay and --relay6 come from
// DefaultRelay and DefaultRelay6, asked for only when a help screen shows
// them or a run takes the default as its value; the tables (the manual page)
// show DEFAULT_RELAY and DEFAULT_RELAY6 as they are at this moment.
App NewApp(std::ostream& out, Services services = {});

// Builds the application and runs it over the process arguments (args[0] is
// the program name); the error of the action that ran, or nothing.
Result<void> Run(const std::vector<std::string>& args);

// Where the error that ends a run goes: standard output, or standard error
// once the default action writes a file to standard output (--stdout).
std::ostream& ErrorStream();

}  // namespace nubix::cli
