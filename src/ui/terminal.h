#pragma once
// The lines at the bottom of a terminal: drawn at most every REDRAW, moved
// below each log line (cleared, the line written, drawn again, in one write),
// and the terminal given back as it was found when they end.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.h"

namespace nubix::ui {

class Terminal final : public log::LineSink {
 public:
  static constexpr std::chrono::milliseconds REDRAW{100};
  // The lines to draw for a terminal of `width` columns and `rows` rows.
  using Frame = std::function<std::vector<std::string>(int width, int rows)>;
  using Closing = std::function<std::vector<std::string>()>;

  // Starts drawing what `frame` gives on `fd`, which must be a terminal of
  // known width; log lines then pass through here.
  void Start(int fd, Frame frame);
  // Clears the lines, writes the `closing` lines and shows the cursor again.
  // With `patient` false (the signal path) it waits only briefly for a
  // writer that holds the terminal, then restores it anyway.
  void Stop(const Closing& closing, bool patient);

  void WriteLine(std::string_view line) override;

 private:
  void redrawEvery();
  std::string draw();  // under mu_

  std::mutex mu_;  // guards everything below
  std::condition_variable wake_;
  bool active_ = false;
  int fd_ = -1;
  Frame frame_;
  std::vector<std::string> lines_;  // as last drawn
  int width_ = 0;
};

// The width and height of the terminal on `fd`; zero when not known.
struct TerminalSize {
  int width = 0, rows = 0;
};
TerminalSize SizeOf(int fd);

}  // namespace nubix::ui
