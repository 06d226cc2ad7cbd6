/*
 * Describes the command line as data, an `App` holding flags, commands and the functions to run,
 * and hands it to `RunApp`. Small helpers build each `Flag`, and wrappers around them change one
 * field and return the flag, so they can be nested. `NewApp` binds the actions to one shared set
 * of services, and `Run` is the entry that uses standard output. The actions look options up by
 * the names spelled here, so renaming one means changing its lookups too.
 */
#include "cli/app.h"

#include <iostream>
#include <utility>

#include "cli/actions.h"
#include "models/defaults.h"
#include "swarm/client.h"

#ifndef NUBIX_VERSION_TEXT
#define NUBIX_VERSION_TEXT ""
#endif

namespace nubix::cli {

// May be empty until `NewApp` fills it in; the relay action logs it as well.
std::string Version = NUBIX_VERSION_TEXT;

namespace {

constexpr const char* USAGE_TEXT =
    "nubix [GLOBAL OPTIONS] [COMMAND] [COMMAND OPTIONS] [filename(s)]\n"
    "\n"
    "   USAGE EXAMPLES:\n"
    "   Seed a file into a new room (prints a code):\n"
    "      nubix send file.txt\n"
    "\n"
    "   Seed multiple files, or into a room with a chosen code:\n"
    "      nubix send --code paper-tiger file1.txt file2.txt\n"
    "\n"
    "   Join a room to receive whatever's shared there (and help re-share it):\n"
    "      nubix paper-tiger";

Flag onOff(std::string name, std::string usage) {
  return {.Name = std::move(name), .Kind = FlagKind::Switch, .Usage = std::move(usage)};
}

// The last two parameters may be left out for an option with no default text or no environment
// variable.
Flag text(std::string name, std::string usage, std::string def = "", std::string env = "") {
  return {.Name = std::move(name),
          .Kind = FlagKind::Text,
          .Usage = std::move(usage),
          .DefaultText = std::move(def),
          .EnvVar = std::move(env)};
}

// An option that is accepted and listed, and that nothing reads.
Flag unread(Flag flag) {
  flag.NoEffect = true;
  return flag;
}

// A text option whose default is found only when it is needed.
Flag lazyDefault(Flag flag, std::function<std::string()> from) {
  // `DefaultText` stays as it was, so both relay options carry a fixed text as well as the
  // function.
  flag.DefaultFrom = std::move(from);
  return flag;
}

// An option whose value is a folder.
Flag folder(Flag flag) {
  flag.Values = Completion::Folders;
  return flag;
}

// Flags wrapped in `unread` are still declared, so a command line that names them has a match. An
// action that starts to read one must have the wrapper removed here. `quiet` and `debug` may be
// given together: `setDebugLevel` tests `quiet` first. The default functions are copied out of
// `services`, so the flags don't refer back to it.
std::vector<Flag> globalFlags(const Services& services) {
  return {
      onOff("internal-dns", "use a built-in DNS stub resolver rather than the host operating system"),
      unread(onOff(
          "classic",
          "toggle between the classic mode (insecure due to local attack vector) and new mode (secure)")),
      onOff("remember", "save these settings to reuse next time"),
      onOff("debug", "toggle debug mode"),
      unread(onOff("yes", "automatically agree to all prompts")),
      onOff("stdout", "redirect file to stdout"),
      unread(onOff("no-compress", "disable compression")),
      unread(onOff("ask", "make sure sender and recipient are prompted")),
      unread(onOff("local", "force to use only local connections")),
      unread(onOff("ignore-stdin", "ignore piped stdin")),
      unread(onOff("overwrite", "do not prompt to overwrite or resume")),
      unread(onOff("testing", "flag for testing purposes")),
      onOff("quiet", "disable all output"),
      unread(onOff("disable-clipboard", "disable copy to clipboard")),
      unread(onOff("extended-clipboard", "copy full command with secret as env variable to clipboard")),
      unread(text("multicast", "multicast address to use for local discovery", "239.255.255.250")),
      unread(text("curve", "choose an encryption curve", "p256")),
      unread(text("ip", "set sender ip if known e.g. 10.0.0.1:9009, [::1]:9009")),
      lazyDefault(text("relay", "address of the relay", models::DEFAULT_RELAY, "NUBIX_RELAY"),
                  services.DefaultRelay),
      unread(lazyDefault(text("relay6", "ipv6 address of the relay", models::DEFAULT_RELAY6, "NUBIX_RELAY6"),
                         services.DefaultRelay6)),
      folder(text("out", "specify an output folder to receive the file", swarm::DEFAULT_OUT_DIR)),
      onOff("one-time",
            "exit once everything currently in the room is downloaded, instead of staying to help reseed it"),
      unread(text("socks5", "add a socks5 proxy", "", "SOCKS5_PROXY")),
      unread(text("connect", "add a http proxy", "", "HTTP_PROXY")),
      unread(text("throttleUpload", "throttle the upload speed e.g. 500k")),
  };
}

}  // namespace

// Only the address of `out` is stored, so the stream must outlive the returned `App`.
App NewApp(std::ostream& out, Services services) {
  // Comes before `Version` is copied into the `App` below, and writes the global itself, so that
  // the relay's log line shows the same version.
  if (Version.empty()) Version = "v0.1.0";
  // Each action's closure holds a share, so the services live as long as any copy of the `App` or
  // of its actions, after this function has returned.
  auto shared = std::make_shared<const Services>(std::move(services));
  // Turns an action taking a context and services into a function of the context alone. The action
  // pointer and the shared pointer are captured by value, because the inner lambda outlives this
  // call.
  auto withServices = [shared](Result<void> (*action)(Context&, const Services&)) {
    return [shared, action](Context& ctx) { return action(ctx, *shared); };
  };
  // `receive` is the default action, not a named command, which is how `nubix paper-tiger` joins a
  // room without a command word. The port 9009 is also written in the relay action, which puts it
  // in place of 0, so `--port 0` means 9009 too; change both together.
  return App{
      .Name = "nubix",
      .Version = Version,
      .Usage = "a torrent-like swarm: everyone who joins a room can send and receive",
      .UsageText = USAGE_TEXT,
      .EnableBashCompletion = true,
      .Commands =
          {
              Command{.Name = "send",
                      .Usage = "seed file(s) into a room (see options with nubix send -h)",
                      .Description = "seed file(s) into a swarm room so others can join and receive them",
                      .ArgsUsage = "[filename(s)]",
                      .Args = Completion::Files,
                      .HelpName = "nubix send",
                      .Flags = {{.Name = "code",
                                 .Aliases = {"c"},
                                 .Kind = FlagKind::Text,
                                 .Usage = "room codephrase (generated if not given)"}},
                      .Run = withServices(send)},
              Command{.Name = "relay",
                      .Usage = "start your own relay (optional)",
                      .Description = "start relay",
                      .HelpName = "nubix relay",
                      .Flags = {text("host", "host of the relay"),
                                {.Name = "port",
                                 .Kind = FlagKind::Integer,
                                 .Usage = "port of the relay",
                                 .DefaultInt = 9009,
                                 .EnvVar = "NUBIX_PORT"}},
                      .Run = withServices(relay)},
          },
      .Flags = globalFlags(*shared),
      .DefaultAction = withServices(receive),
      .Out = &out,
  };
}

// The services are left to their default argument. A failure is returned, not printed: the caller
// in main writes the message and picks the exit status.
Result<void> Run(const std::vector<std::string>& args) { return RunApp(NewApp(std::cout), args); }

}  // namespace nubix::cli
