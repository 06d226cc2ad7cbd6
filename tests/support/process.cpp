/*
 * Starts a child process with its output on pipes and lets a test wait for text, for the end of
 * the streams or for the exit. One reader thread per output stream appends to strings shared under
 * a mutex and signals each change; the waits for text sleep on that signal, while the wait for
 * exit polls waitpid. An optional third thread feeds standard input. Helpers at the end run a
 * command to completion, pick a port and wait for a listener.
 */
#include "support/process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "support/sanitizer.h"

extern char** environ;

namespace nubix::testing {
namespace {

// Copies this process's environment without the entries named in options.unset or replaced by
// options.env, then appends options.env. The "=" after the name must match too, so dropping PATH
// leaves PATHS=x alone. Removing replaced entries first keeps a name from appearing twice.
std::vector<std::string> environmentFor(const ProcessOptions& options) {
  auto named = [](const std::string& entry, const std::string& name) {
    return entry.compare(0, name.size(), name) == 0 && entry.size() > name.size() &&
           entry[name.size()] == '=';
  };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool drop = false;
    for (const auto& name : options.unset) drop = drop || named(entry, name);
    for (const auto& add : options.env) drop = drop || named(entry, add.substr(0, add.find('=')));
    if (!drop) env.push_back(entry);
  }
  env.insert(env.end(), options.env.begin(), options.env.end());
  return env;
}

// A wait's deadline, longer for the processes of a sanitizer build: it only
// guards against a hang.
std::chrono::milliseconds guard(std::chrono::milliseconds deadline) { return deadline * SANITIZER_SLOWDOWN; }

}  // namespace

Process::Process(std::vector<std::string> argv, ProcessOptions options) {
  int out[2], err[2], in[2] = {-1, -1};
  // Close-on-exec keeps these handles out of other children started meanwhile, which would
  // otherwise hold a pipe open and delay its end. The copies dup2 makes in the child do not carry
  // the flag.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (options.input && pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> env = environmentFor(options);
  // Both arrays point into the strings of argv and env and are built before the fork: other
  // threads may be running, and a forked child should not allocate memory before execve.
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    dup2(options.input ? in[0] : open("/dev/null", O_RDONLY), STDIN_FILENO);
    // The folder changes first, so a relative args[0] is looked up from options.cwd; execve does
    // not search PATH. Exit code 126 means the folder could not be entered, 127 that the program
    // could not be started.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  // While this process held a write end, the readers would never see the end of the stream.
  close(out[1]);
  close(err[1]);
  readers_.emplace_back([this, fd = out[0]] { readInto(fd, Stream::out); });
  readers_.emplace_back([this, fd = err[0]] { readInto(fd, Stream::err); });
  if (options.input) {
    close(in[0]);
    readers_.emplace_back([fd = in[1], data = std::move(*options.input)] {
      // A child that stops reading gets the rest never: with SIGPIPE blocked
      // on this thread, the write fails (EPIPE) once the child has exited.
      sigset_t pipeSignal;
      sigemptyset(&pipeSignal);
      sigaddset(&pipeSignal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
      for (size_t done = 0; done < data.size();) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      // Closing gives the child end of file on its standard input.
      close(fd);
    });
  }
}

// Killing a child that still runs lets its pipes close, so the readers can finish and be joined
// before the members they use go away.
Process::~Process() {
  if (!status_) {
    kill(pid_, SIGKILL);
    Wait(10s);
  }
  for (auto& t : readers_) t.join();
}

void Process::readInto(int fd, Stream stream) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // The lock is taken after read returns, so a quiet child does not block callers of Stdout or
    // the waits.
    std::lock_guard lock(shared_->mu);
    if (n <= 0) {
      --shared_->open;
      shared_->changed.notify_all();
      break;
    }
    (stream == Stream::out ? shared_->out : shared_->err).append(buf, static_cast<size_t>(n));
    shared_->changed.notify_all();
  }
  close(fd);
}

std::string Process::Stdout() const {
  std::lock_guard lock(shared_->mu);
  return shared_->out;
}

std::string Process::Stderr() const {
  std::lock_guard lock(shared_->mu);
  return shared_->err;
}

bool Process::WaitFor(std::string_view needle, Stream stream, std::chrono::milliseconds deadline) {
  return WaitForText([needle](std::string_view text) { return text.find(needle) != std::string_view::npos; },
                     stream, deadline);
}

bool Process::WaitForText(const std::function<bool(std::string_view)>& done, Stream stream,
                          std::chrono::milliseconds deadline) {
  std::unique_lock lock(shared_->mu);
  const std::string& text = stream == Stream::out ? shared_->out : shared_->err;
  // The wait also ends when both streams have closed, so the text is tested once more to tell a
  // match from an end without one.
  return shared_->changed.wait_for(lock, guard(deadline), [&] { return done(text) || shared_->open == 0; }) &&
         done(text);
}

bool Process::WaitFor(std::string_view needle, Stream stream, Patience& patience) {
  for (;;) {
    if (WaitFor(needle, stream, patience.Slice())) return true;
    // After both streams have closed no more text can come, so further patience would be wasted.
    if (WaitForStreamsClosed(0ms) || !patience.Extend()) return false;
  }
}

std::optional<int> Process::Wait(Patience& patience) {
  for (;;) {
    if (auto status = Wait(patience.Slice())) return status;
    if (!patience.Extend()) return std::nullopt;
  }
}

bool Process::WaitForStreamsClosed(std::chrono::milliseconds deadline) {
  std::unique_lock lock(shared_->mu);
  return shared_->changed.wait_for(lock, guard(deadline), [&] { return shared_->open == 0; });
}

// Polls every 5 ms and tries waitpid at least once, even with a deadline of 0. The status is kept
// because a child can be collected just once. Death by a signal is given as 128 plus its number,
// so SIGKILL (9) becomes 137.
std::optional<int> Process::Wait(std::chrono::milliseconds deadline) {
  if (status_) return status_;
  auto until = std::chrono::steady_clock::now() + guard(deadline);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

void Process::Signal(int sig) {
  // Once the child has been collected, the system may give its pid to another process.
  if (!status_) kill(pid_, sig);
}

RunResult RunProcess(std::vector<std::string> argv, ProcessOptions options,
                     std::chrono::milliseconds deadline) {
  Process p(std::move(argv), std::move(options));
  auto status = p.Wait(deadline);
  if (!status) {
    p.Signal(SIGKILL);
    status = p.Wait(5s);
  }
  // The exit can be seen before the readers have taken the last output, so the streams get time to
  // end before the texts are copied.
  p.WaitForStreamsClosed(5s);
  return {status.value_or(-1), p.Stdout(), p.Stderr()};
}

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Binding to port 0 makes the system choose a port, which getsockname then reads back.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    throw std::runtime_error("no free port");
  }
  close(fd);
  return ntohs(addr.sin_port);
}

namespace {

// Whether a listener on loopback's `port` takes a connection now.
bool accepts(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool taken = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (fd >= 0) close(fd);
  return taken;
}

// Waits until `port` accepts, or `gone` holds, or the patience ends.
template <class Gone>
bool waitUntilListening(int port, std::chrono::milliseconds patience, Gone gone) {
  const auto deadline = std::chrono::steady_clock::now() + guard(patience);
  for (;;) {
    if (accepts(port)) return true;
    if (gone() || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace

bool WaitUntilListening(int port, std::chrono::milliseconds patience) {
  return waitUntilListening(port, patience, [] { return false; });
}

bool WaitUntilListening(int port, Process& listener, std::chrono::milliseconds patience) {
  // A wait of 0 ms is a single check for exit, so a listener that died ends the waiting early. Its
  // status is kept for a later Wait.
  return waitUntilListening(port, patience, [&listener] { return listener.Wait(0ms).has_value(); });
}

}  // namespace nubix::testing
