#pragma once
// The process-wide logger: five levels, each on or off by itself, one line per
// call written with a single write so that lines of different tasks never mix.
//
//   log::Debug("connected to '{}'", address);
//
// The source position (base name and line) is taken from the call site.

#include <fmt/format.h>

#include <source_location>
#include <string_view>
#include <utility>

namespace nubix::log {

enum class Level { trace, debug, info, warn, error };

// Sets the level from the LOGGER environment variable when it holds a
// non-blank value; from then on SetLevel has no effect.
void Init();

// Chooses the enabled levels by word: "debug", "info", "warn", "error"; any
// other word enables all five. Ignored once LOGGER has fixed the level.
void SetLevel(std::string_view word);

// Where lines go (a file descriptor); standard error unless changed.
void SetDestination(int fd);

bool Enabled(Level level);

// Writes no line from now on: the process is about to end with its own last
// line (its final error), which no task still running may follow. Returns
// once the lines already being written are out (or after 200 ms, should a
// writer be stuck).
void Stop();

// The whole line for `message` at `level`, without writing it.
std::string FormatLine(Level level, const std::source_location& where, std::string_view message);

void Write(Level level, const std::source_location& where, std::string_view message);

// Writes all of `bytes` to `fd` with as few write calls as the descriptor
// allows (one for a terminal or a pipe), retrying on interruption; gives up
// on an error.
void WriteFully(int fd, std::string_view bytes);

// Takes every line in place of the destination while set (a live display
// that clears itself, writes the line and redraws in one write).
class LineSink {
 public:
  virtual void WriteLine(std::string_view line) = 0;

 protected:
  ~LineSink() = default;
};
// nullptr: lines go to the destination again. The sink must outlive every
// call that may still be writing through it.
void SetSink(LineSink* sink);

// While set, lines logged with Progress are not written (a display shows
// their news instead).
void HideProgress(bool hide);
bool ProgressHidden();

template <Level L, class... Args>
struct Logger {
  Logger(fmt::format_string<Args...> format, Args&&... args,
         const std::source_location& where = std::source_location::current()) {
    if (Enabled(L)) Write(L, where, fmt::format(format, std::forward<Args>(args)...));
  }
};

// An info line about one chunk moved: written like Info unless HideProgress is set.
template <class... Args>
struct Progress {
  Progress(fmt::format_string<Args...> format, Args&&... args,
           const std::source_location& where = std::source_location::current()) {
    if (Enabled(Level::info) && !ProgressHidden())
      Write(Level::info, where, fmt::format(format, std::forward<Args>(args)...));
  }
};

template <class... Args>
struct Trace : Logger<Level::trace, Args...> {
  using Logger<Level::trace, Args...>::Logger;
};
template <class... Args>
struct Debug : Logger<Level::debug, Args...> {
  using Logger<Level::debug, Args...>::Logger;
};
template <class... Args>
struct Info : Logger<Level::info, Args...> {
  using Logger<Level::info, Args...>::Logger;
};
template <class... Args>
struct Warn : Logger<Level::warn, Args...> {
  using Logger<Level::warn, Args...>::Logger;
};
template <class... Args>
struct Error : Logger<Level::error, Args...> {
  using Logger<Level::error, Args...>::Logger;
};

template <class... Args>
Progress(fmt::format_string<Args...>, Args&&...) -> Progress<Args...>;
template <class... Args>
Trace(fmt::format_string<Args...>, Args&&...) -> Trace<Args...>;
template <class... Args>
Debug(fmt::format_string<Args...>, Args&&...) -> Debug<Args...>;
template <class... Args>
Info(fmt::format_string<Args...>, Args&&...) -> Info<Args...>;
template <class... Args>
Warn(fmt::format_string<Args...>, Args&&...) -> Warn<Args...>;
template <class... Args>
Error(fmt::format_string<Args...>, Args&&...) -> Error<Args...>;

}  // namespace nubix::log
