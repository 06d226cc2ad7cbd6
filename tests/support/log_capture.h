#pragma once
// A capture of the process-wide logger's lines, for tests that check what
// was logged.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>

#include "log/log.h"
#include "support/wait_until.h"

namespace nubix::testing {

// Sends log lines at every level into an in-memory file while alive.
class LogCapture {
 public:
  LogCapture() : fd_(::memfd_create("log", 0)) {
    // A memfd keeps no atomic file position: lines written by two threads at
    // once would land on the same offset, one over the other. Appending keeps
    // every line.
    ::fcntl(fd_, F_SETFL, O_APPEND);
    log::SetDestination(fd_);
    log::SetLevel("trace");
  }
  ~LogCapture() {
    log::SetDestination(STDERR_FILENO);
    log::SetLevel("info");
    // fd_ stays open: a pool thread may still be writing a late line to it.
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() const {
    std::string all;
    char buf[4096];
    off_t at = 0;
    for (;;) {
      ssize_t n = ::pread(fd_, buf, sizeof buf, at);
      if (n <= 0) return all;
      all.append(buf, static_cast<size_t>(n));
      at += n;
    }
  }

  // Waits until the log holds `needle`, at most `limit` (see WaitUntil).
  bool WaitFor(std::string_view needle, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    return WaitUntil([&] { return Text().find(needle) != std::string::npos; }, limit);
  }

 private:
  int fd_;
};

}  // namespace nubix::testing
