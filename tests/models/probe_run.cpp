/*
 * Runs the probe program in a child process and collects its output, exit status and running time.
 * RunProbe prepares arguments and environment, forks, and reads both pipes until they close or 20
 * seconds have passed; startChild sets up the child and replaces it with the probe. A failed pipe
 * or fork returns the default result, whose status is -1.
 */
#include "models/probe_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace nubix::models::testing {
namespace {

const char* const cleared[] = {"VEXO_CONFIG_DIR", "XDG_CONFIG_HOME", "HOME",        "LOGGER",
                               "PROBE_MODE",      "PROBE_RELAY",     "PROBE_RELAY6"};

std::vector<std::string> environmentFor(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool drop = false;
    // The "=" is part of the comparison, so HOME does not also drop a variable whose name merely
    // begins with HOME.
    for (const char* name : cleared) drop = drop || entry.rfind(std::string(name) + "=", 0) == 0;
    if (!drop) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// In the child, between fork and exec: system calls only.
[[noreturn]] void startChild(const ProbeRun& run, char** argv, char** envp, int out, int err) {
  // The copies made by dup2 do not inherit close-on-exec, so they survive execve while the
  // original pipe ends close.
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  // Each setup step has its own exit code, which reaches the test as the status: 120 for the
  // folder, 121 to 123 for the mounts, 127 for execve.
  if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) _exit(120);
  if (!run.resolvConf.empty()) {
    if (unshare(CLONE_NEWNS) != 0) _exit(121);
    // A new namespace can still share mount events with its parent. Making everything private
    // first keeps the bind mount below out of the host's view.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(122);
    if (mount(run.resolvConf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) _exit(123);
  }
  execve(MODELS_PROBE, argv, envp);
  _exit(127);
}

}  // namespace

ProbeResult RunProbe(const ProbeRun& run) {
  ProbeResult result;
  // These strings own the memory that argv and envp point into, so they must stay unchanged until
  // the fork. Building them here also spares the child from allocating.
  std::vector<std::string> args = run.argv, env = environmentFor(run.env);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }

  auto start = std::chrono::steady_clock::now();
  auto deadline = start + std::chrono::seconds(20);
  pid_t pid = fork();
  if (pid == 0) startChild(run, argv.data(), envp.data(), out[1], err[1]);
  // The parent must give up its write ends, or the reads below would never see end of file.
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(out[0]);
    close(err[0]);
    return result;
  }

  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* into[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(fds, 2, static_cast<int>(left.count())) == 0) break;
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not just POLLIN, since a closed pipe may report only a hang-up and still
      // needs the read that returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips negative descriptors, so the other pipe can go on alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  bool killed = open > 0;
  if (killed) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  result.elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  // A death by signal 6 is reported as 134. After a kill at the deadline the status keeps its -1.
  if (!killed) result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace nubix::models::testing
