#include "cli/actions.h"

#include <unistd.h>

#include <atomic>
#include <iostream>
#include <string>

#include "cli/shell_word.h"
#include "log/log.h"
#include "ui/live.h"
#include "ui/unreachable_log.h"
#include "utils/code_phrase_check.h"

namespace nubix::cli {

namespace {

// Set once the default action receives onto standard output: from then on
// standard output holds the file's bytes only.
std::atomic<bool> fileOnStdout{false};

// Runs the swarm client with the live display on a terminal (none with
// --quiet), ended with the run's summary.
Result<void> runSwarm(const Context& ctx, const Services& services, const swarm::Options& opts) {
  if (!ctx.Bool("quiet")) ui::StartLive(ctx.Bool("debug"));
  auto withHints = opts;
  withHints.EveryRound = ui::UnreachableLogger();
  auto result = services.RunSwarm(withHints);
  ui::EndLive(!result);
  return result;
}

// The arguments that join this room from another computer: the relay when
// one was given (the other computer's default may differ), then the phrase,
// each as the shell reads it back. A default relay is not looked up here.
std::string otherComputerArgs(const Context& ctx, const std::string& code) {
  std::string args;
  if (ctx.IsSet("relay") && !ctx.String("relay").empty())
    args = "--relay " + ShellWord(ctx.String("relay")) + " ";
  if (code.starts_with('-')) args += "-- ";  // not an option
  return args + ShellWord(code);
}

// The folder for received files, of `send` too: `--out ""` is the default.
std::string outDir(const Context& ctx) {
  std::string out = ctx.String("out");
  return out.empty() ? swarm::DEFAULT_OUT_DIR : out;
}

}  // namespace

void setDebugLevel(const Context& ctx) {
  if (ctx.Bool("quiet")) {
    log::SetLevel("error");
  } else if (ctx.Bool("debug")) {
    log::SetLevel("debug");
    log::Debug("debug mode on");
  } else {
    log::SetLevel("info");
  }
}

Result<void> send(Context& ctx, const Services& services) {
  setDebugLevel(ctx);
  const std::vector<std::string>& files = ctx.Args();
  if (files.empty()) return Fail("no files specified; usage: nubix send file1 [file2 ...]");
  std::string code = ctx.String("code");
  if (code.empty()) code = services.NewCodePhrase();
  const swarm::Options opts{.RelayAddress = ctx.String("relay"),
                            .Code = code,
                            .Files = files,
                            .OutDir = outDir(ctx),
                            .OneTime = false};
  // The phrase only for a run that can start: its files, standard input and
  // relay are checked first; hashing comes after.
  if (auto ready = services.CheckSend(opts); !ready) return ready;
  ctx.Out() << "Code is: " << code << "\n"
            << "On the other computer, run:\n"
            << "\tnubix " << otherComputerArgs(ctx, code) << "\n";
  ctx.Out().flush();  // the client runs for long; the code must show now
  return runSwarm(ctx, services, opts);
}

Result<void> receive(Context& ctx, const Services& services) {
  setDebugLevel(ctx);
  // A phrase typed with blanks, or options after it, would otherwise join
  // another room than the one meant, or lose the options.
  if (ctx.Args().size() > 1)
    return Fail("a code phrase is one argument: join its parts with '-'; options go before it");
  if (ctx.Args().empty() || ctx.Args().front().empty()) {
    ctx.ShowAppHelp();
    return {};
  }
  const std::string& code = ctx.Args().front();
  for (const std::string& hint : utils::PhraseHints(code, ::isatty(STDERR_FILENO) == 1))
    log::Warn("{}", hint);
  const bool toStdout = ctx.Bool("stdout");
  if (toStdout) fileOnStdout = true;
  // Onto standard output nothing is written into a folder and the run ends
  // once the file is done.
  return runSwarm(ctx, services,
                  swarm::Options{.RelayAddress = ctx.String("relay"),
                                 .Code = code,
                                 .Files = {},
                                 .OutDir = outDir(ctx),
                                 .OneTime = toStdout || ctx.Bool("one-time"),
                                 .Stdout = toStdout});
}

std::ostream& ErrorStream() { return fileOnStdout ? std::cerr : std::cout; }

Result<void> relay(Context& ctx, const Services& services) {
  log::Info("starting nubix relay version {}", Version);
  std::string level = ctx.Bool("debug") ? "debug" : "info";
  std::int64_t port = ctx.Int("port");
  if (port == 0) port = 9009;
  return services.RunRelay(level, ctx.String("host"), std::to_string(port));
}

}  // namespace nubix::cli
