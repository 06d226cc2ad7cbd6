#include "ui/live.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "log/log.h"
#include "swarm/room_counters.h"
#include "ui/render.h"
#include "ui/room_source.h"
#include "ui/terminal.h"

namespace nubix::ui {
namespace {

enum class mode { off, summaryOnly, display };

std::atomic<mode> running{mode::off};
std::atomic<bool> ended{false};
std::unique_ptr<RoomSource> source;  // set before `running` leaves off; never reset

Terminal& terminal() {
  static auto* t = new Terminal;  // never destroyed: a log line may still pass through it at exit
  return *t;
}

std::atomic<bool> failed{false};

// The run's summary; none for a run that failed before it moved anything
// (its error says all).
std::vector<std::string> closingLines() {
  auto totals = source->Totals(RoomSource::Clock::now());
  if (failed && totals.received == 0 && totals.sent == 0) return {};
  return SummaryLines(totals);
}

bool dumbTerminal() {
  const char* term = std::getenv("TERM");
  return term == nullptr || std::string_view(term).empty() || std::string_view(term) == "dumb";
}

void end(bool patient) {
  switch (running.load()) {
    case mode::off:
      return;
    case mode::summaryOnly: {
      if (ended.exchange(true)) return;
      std::string out;
      for (const auto& line : closingLines()) out += line + "\n";
      log::WriteFully(STDERR_FILENO, out);
      return;
    }
    case mode::display:
      terminal().Stop(closingLines, patient);
      log::HideProgress(false);
      return;
  }
}

}  // namespace

void StartLive(bool chunkLines) {
  if (::isatty(STDERR_FILENO) != 1) return;
  source = std::make_unique<RoomSource>(swarm::Counters(), RoomSource::Clock::now());
  if (dumbTerminal() || SizeOf(STDERR_FILENO).width <= 0) {
    running = mode::summaryOnly;
    return;
  }
  log::HideProgress(!chunkLines);
  running = mode::display;
  terminal().Start(STDERR_FILENO, [](int width, int rows) {
    return RenderLines(source->Sample(RoomSource::Clock::now()), width, rows - 1);
  });
}

void EndLive(bool runFailed) {
  failed = runFailed;
  end(true);
}

void EndLiveOnSignal() { end(false); }

}  // namespace nubix::ui
