#pragma once
// A child process for process-level tests: arguments, extra environment and
// working folder; its standard output and error captured as they arrive, so a
// test can wait (with a deadline) for a line to appear. Deadlines guard
// against a hang: they are SANITIZER_SLOWDOWN times longer in sanitizer
// builds.

#include <fcntl.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/patience.h"

namespace nubix::testing {

using namespace std::chrono_literals;

struct ProcessOptions {
  std::vector<std::string> env;    // "NAME=value" entries added to (or replacing in) the environment
  std::vector<std::string> unset;  // names removed from the environment
  std::string cwd;                 // empty: the test's working folder
  // Written to the child's standard input through a pipe, closed after it;
  // nothing: standard input is /dev/null.
  std::optional<std::string> input;
};

class Process {
 public:
  enum class Stream { out, err };

  Process(std::vector<std::string> argv, ProcessOptions options = {});
  ~Process();  // kills the child if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t Pid() const { return pid_; }
  std::string Stdout() const;
  std::string Stderr() const;

  // Waits until `needle` appears in the stream; false at the deadline or when
  // the stream ended without it.
  bool WaitFor(std::string_view needle, Stream stream = Stream::err,
               std::chrono::milliseconds deadline = 20s);
  // The same for any condition on what the stream holds so far (looked at
  // each time more arrives).
  bool WaitForText(const std::function<bool(std::string_view)>& done, Stream stream = Stream::err,
                   std::chrono::milliseconds deadline = 20s);
  // The same, for as long as `patience` allows.
  bool WaitFor(std::string_view needle, Stream stream, Patience& patience);

  // Waits until the child has closed both its output streams.
  bool WaitForStreamsClosed(std::chrono::milliseconds deadline = 20s);

  // The exit status (or 128 + signal), or nothing if it still runs at the deadline.
  std::optional<int> Wait(std::chrono::milliseconds deadline = 20s);
  std::optional<int> Wait(Patience& patience);

  void Signal(int sig);

 private:
  struct Shared {
    mutable std::mutex mu;
    std::condition_variable changed;
    std::string out, err;
    int open = 2;
  };
  void readInto(int fd, Stream stream);

  pid_t pid_ = -1;
  std::optional<int> status_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::vector<std::thread> readers_;
};

// Runs a command to completion and returns its exit status and output.
struct RunResult {
  int status;
  std::string out, err;
};
RunResult RunProcess(std::vector<std::string> argv, ProcessOptions options = {},
                     std::chrono::milliseconds deadline = 30s);

// A TCP port on loopback that was free a moment ago.
int FreePort();

// Waits until a listener on loopback's `port` takes a connection (closed at
// once, having said nothing): a process may log that it is starting to
// listen before it does. False when none does within `patience`.
bool WaitUntilListening(int port, std::chrono::milliseconds patience = 5s);
// The same while `listener` runs: false as soon as it has ended.
bool WaitUntilListening(int port, Process& listener, std::chrono::milliseconds patience = 20s);

}  // namespace nubix::testing
