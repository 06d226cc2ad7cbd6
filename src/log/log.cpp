/*
 * Turns messages into single text lines and hands them to a sink or a file descriptor, with all
 * settings held in process-wide atomics that threads can read and change without a lock. Init may
 * take the level from the environment, after which SetLevel has no effect. Enabled is the level
 * test; Write does not repeat it, so a caller has to ask first. Stop and Write coordinate through
 * a flag and a counter, so that output ends with whole lines where possible.
 */
#include "log/log.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

namespace nubix::log {
namespace {

constexpr unsigned bit(Level l) { return 1u << static_cast<unsigned>(l); }
// Sets the bit of `l` and of each level numbered above it, up to error: for warn the mask holds
// the bits of warn and error. This relies on the enumerators ascending in severity.
constexpr unsigned fromLevel(Level l) {
  unsigned mask = 0;
  for (int i = static_cast<int>(l); i <= static_cast<int>(Level::error); ++i) mask |= 1u << i;
  return mask;
}

std::atomic<unsigned> enabled{fromLevel(Level::info)};
std::atomic<bool> fixedByEnvironment{false};
std::atomic<int> destination{STDERR_FILENO};
// Not owned: the sink has to outlive any Write that may have loaded the pointer. Null selects
// `destination`.
std::atomic<LineSink*> sink{nullptr};
std::atomic<bool> progressHidden{false};
std::atomic<bool> stopped{false};  // see Stop
std::atomic<int> writing{0};       // lines being written now (Write)

// The match is exact and case-sensitive; any other word, an empty one included, turns on
// everything from trace up.
unsigned maskForWord(std::string_view word) {
  if (word == "debug") return fromLevel(Level::debug);
  if (word == "info") return fromLevel(Level::info);
  if (word == "warn") return fromLevel(Level::warn);
  if (word == "error") return fromLevel(Level::error);
  return fromLevel(Level::trace);
}

std::string_view baseName(std::string_view path) {
  auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

constexpr std::string_view prefix(Level l) {
  switch (l) {
    case Level::trace:
      return "[trace]\t";
    case Level::debug:
      return "[debug]\t";
    case Level::info:
      return "[info]\t";
    case Level::warn:
      return "[warn]\t";
    case Level::error:
      return "[error]\t";
  }
  return "";
}

}  // namespace

void Init() {
  const char* value = std::getenv("LOGGER");
  if (value == nullptr) return;
  std::string word(value);
  auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  word.erase(word.begin(), std::find_if_not(word.begin(), word.end(), blank));
  // The base() of the reverse iterator points just past the last non-blank character, so " Warn\n"
  // ends up as "warn" after the lowercasing below.
  word.erase(std::find_if_not(word.rbegin(), word.rend(), blank).base(), word.end());
  if (word.empty()) return;
  std::transform(word.begin(), word.end(), word.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  enabled = maskForWord(word);
  fixedByEnvironment = true;
}

void SetLevel(std::string_view word) {
  if (!fixedByEnvironment) enabled = maskForWord(word);
}

void SetDestination(int fd) { destination = fd; }

void SetSink(LineSink* s) { sink = s; }

void HideProgress(bool hide) { progressHidden = hide; }

bool ProgressHidden() { return progressHidden.load(std::memory_order_relaxed); }

// Relaxed loads keep this test cheap; a stale answer about `stopped` does no harm, because Write
// looks again before it outputs.
bool Enabled(Level level) {
  return !stopped.load(std::memory_order_relaxed) &&
         (enabled.load(std::memory_order_relaxed) & bit(level)) != 0;
}

// Called from inside a sink's WriteLine, this would wait the full 200 ms, since that line is still
// counted.
void Stop() {
  stopped = true;
  // A line that passed the check before it is let out first, unless its
  // writer is stuck (a reader that stopped reading): that cannot hold up the end.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (writing.load() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

std::string FormatLine(Level level, const std::source_location& where, std::string_view message) {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  // Fills the caller's own struct, so threads formatting at once do not share a result.
  localtime_r(&seconds, &local);
  std::string line(prefix(level));
  auto out = std::back_inserter(line);
  switch (level) {
    case Level::trace: {
      // Only the part below one second: 5000042 microseconds since the epoch give 42, printed as
      // "000042".
      auto micros =
          std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
      fmt::format_to(out, "{:02}:{:02}:{:02}.{:06} {}:{}: ", local.tm_hour, local.tm_min, local.tm_sec,
                     micros, baseName(where.file_name()), where.line());
      break;
    }
    case Level::debug:
      fmt::format_to(out, "{:02}:{:02}:{:02} {}:{}: ", local.tm_hour, local.tm_min, local.tm_sec,
                     baseName(where.file_name()), where.line());
      break;
    case Level::info:
    case Level::warn:
    case Level::error:
      fmt::format_to(out, "{:04}/{:02}/{:02} {:02}:{:02}:{:02} ", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
      if (level == Level::error) fmt::format_to(out, "{}:{}: ", baseName(where.file_name()), where.line());
      break;
  }
  line += message;
  // The level prefix keeps `line` non-empty even for an empty message, which back() requires.
  if (line.back() != '\n') line += '\n';
  return line;
}

// A short write continues with the remainder and an interrupted one is retried; any other failure
// drops what is left without telling the caller.
void WriteFully(int fd, std::string_view bytes) {
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    left -= static_cast<size_t>(n);
  }
}

void Write(Level level, const std::source_location& where, std::string_view message) {
  std::string line = FormatLine(level, where, message);
  // Counted before the look at `stopped`, which Stop sets before it counts:
  // either this line sees the stop, or Stop sees this line.
  writing.fetch_add(1);
  if (!stopped.load()) {
    // Loaded once, so the null test and the call use the same pointer even if SetSink runs in
    // between.
    if (LineSink* s = sink.load()) {
      s->WriteLine(line);
    } else {
      WriteFully(destination.load(), line);
    }
  }
  writing.fetch_sub(1);
}

}  // namespace nubix::log
