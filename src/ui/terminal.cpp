#include "ui/terminal.h"

#include <fmt/format.h>
#include <sys/ioctl.h>

#include <thread>

namespace nubix::ui {
namespace {
// From the start of the display's first line: erase it and all below.
constexpr std::string_view ERASE = "\r\x1b[J";
constexpr std::string_view HIDE_CURSOR = "\x1b[?25l";
constexpr std::string_view SHOW_CURSOR = "\x1b[?25h";
constexpr std::chrono::milliseconds SIGNAL_PATIENCE{250};

// Writes `lines` from the start of the display's first line, erases what a
// taller display left below them and goes back to that start.
std::string paint(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += "\x1b[2K" + lines[i];
    if (i + 1 < lines.size()) out += "\n";
  }
  out += "\x1b[J";
  if (lines.size() > 1) out += fmt::format("\x1b[{}A", lines.size() - 1);
  return out + "\r";
}

// Tries the lock until `patience` has passed.
bool lockWithin(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds patience) {
  auto end = std::chrono::steady_clock::now() + patience;
  while (!lock.try_lock()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
}  // namespace

TerminalSize SizeOf(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return {};
  return {size.ws_col, size.ws_row};
}

void Terminal::Start(int fd, Frame frame) {
  {
    std::lock_guard lock(mu_);
    fd_ = fd;
    frame_ = std::move(frame);
    active_ = true;
    log::WriteFully(fd_, std::string(HIDE_CURSOR) + draw());
  }
  log::SetSink(this);
  std::thread([this] { redrawEvery(); }).detach();
}

void Terminal::Stop(const Closing& closing, bool patient) {
  std::unique_lock lock(mu_, std::defer_lock);
  if (patient) {
    lock.lock();
  } else if (!lockWithin(lock, SIGNAL_PATIENCE)) {
    log::WriteFully(fd_, std::string(ERASE) + std::string(SHOW_CURSOR));
    return;
  }
  if (!active_) return;
  active_ = false;
  log::SetSink(nullptr);
  std::string out(ERASE);
  for (const auto& line : closing()) out += line + "\n";
  out += SHOW_CURSOR;
  log::WriteFully(fd_, out);
  wake_.notify_all();
}

void Terminal::WriteLine(std::string_view line) {
  std::lock_guard lock(mu_);
  if (!active_) {
    log::WriteFully(fd_, line);
    return;
  }
  // Drawn again from the lines already made: a log line never waits on a frame.
  log::WriteFully(fd_, std::string(ERASE) + std::string(line) + paint(lines_));
}

void Terminal::redrawEvery() {
  std::unique_lock lock(mu_);
  while (active_) {
    wake_.wait_for(lock, REDRAW);
    if (active_) log::WriteFully(fd_, draw());
  }
}

// A fresh frame. A changed width erases first: lines drawn for a wider
// terminal may have been wrapped by it.
std::string Terminal::draw() {
  auto size = SizeOf(fd_);
  std::string out = size.width != width_ ? std::string(ERASE) : "\r";
  width_ = size.width;
  lines_ = frame_(size.width, size.rows);
  return out + paint(lines_);
}

}  // namespace nubix::ui
