// Process entry: start-up, then the command line on a task of its own while
// this thread waits for SIGINT or SIGTERM. Whichever ends first ends the
// process at once, without running destructors that other threads still use.
// A signal ends it with status 0, but a one-time run stopped before it has
// everything it knows of ends with 128 + the signal and says what is missing.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "cli/app.h"
#include "log/log.h"
#include "models/startup.h"
#include "swarm/interruption.h"
#include "ui/live.h"
#include "utils/marked_files.h"
#include "utils/temp_files.h"

namespace {

// The exit status of the path that ends the process, -1 until one claims it.
std::atomic<int> ending{-1};

bool claim(int status) {
  int none = -1;
  return ending.compare_exchange_strong(none, status);
}

// The other path is already ending the process; this one waits for that.
[[noreturn]] void park() {
  for (;;) pause();
}

void commandLineTask(std::vector<std::string> args) {
  auto result = nubix::cli::Run(args);
  if (!result) {
    if (!claim(1)) park();
    nubix::utils::RemoveTempFiles();
    // The error is the last line: tasks still running log no more, and the
    // line goes out in one piece.
    nubix::log::Stop();
    nubix::cli::ErrorStream() << result.error().Message() + "\n"
                              << std::flush;  // marked files stay on this path
    std::_Exit(1);
  }
  if (!claim(0)) park();
  nubix::utils::RemoveTempFiles();
  nubix::utils::RemoveMarkedFiles();
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  // Blocked before any thread exists (start-up may start some), so every
  // thread inherits the mask and only sigwait below receives the signals.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // A reader that went away (a closed pipe on standard output) is a failed
  // write, which the run reports, not the end of the process.
  ::signal(SIGPIPE, SIG_IGN);
  // Standard output unbuffered: whatever was printed is out when the process
  // ends, and ending never waits on a flush (a stalled reader cannot stop a
  // signal from ending the process).
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // Chunk, block and frame buffers (256 KiB to 1.4 MiB) come from the heap
  // and stay there between chunks, rather than being mapped, faulted in and
  // unmapped each time (60,000 to 150,000 page faults per GiB on each side;
  // 4,000 to 7,000 now). They are made on one thread and freed on another:
  // one arena lets every thread reuse what any other freed, where an arena
  // per thread would each keep a high-water mark of its own (a 4 GiB receive
  // to disk peaked at 44 MiB with one arena, 73 MiB with four). Larger
  // buffers (a long manifest's frame) are still mapped and given back.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 8 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);

  nubix::models::Startup(argc, argv);

  std::thread(commandLineTask, std::vector<std::string>(argv, argv + argc)).detach();

  int sig = 0;
  while (sigwait(&signals, &sig) != 0) {
  }
  auto unfinished = nubix::swarm::UnfinishedOneTimeRun();
  const int status = unfinished ? 128 + sig : 0;
  // A signal while the command line is already ending (say, stuck writing its
  // error to a stalled reader) ends the process with that path's status.
  if (!claim(status)) std::_Exit(ending.load());
  nubix::ui::EndLiveOnSignal();
  if (unfinished) {
    // After the summary, and never onto standard output (it may carry the file).
    nubix::log::Stop();
    nubix::log::WriteFully(STDERR_FILENO, nubix::swarm::UnfinishedLine(*unfinished) + "\n");
  }
  nubix::utils::RemoveTempFiles();
  nubix::utils::RemoveMarkedFiles();
  std::_Exit(status);
}
