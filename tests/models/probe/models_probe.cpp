// A test program around the start-up step and the system resolver, which
// touch process-wide state (settings, logger, /etc/resolv.conf):
//   PROBE_MODE=local  NAME       localLookupIP
//   PROBE_MODE=remote NAME DNS   remoteLookupIP
//   otherwise                    Startup on the whole argv (PROBE_RELAY and
//                                PROBE_RELAY6 replace the built-in names),
//                                then DefaultRelay and DefaultRelay6
// It prints "ok ADDRESS" / "error TEXT", or the settings after start-up and
// after the defaults were asked for.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "models/default_relays.h"
#include "models/defaults.h"
#include "models/local_lookup.h"
#include "models/remote_lookup.h"
#include "models/startup.h"

using namespace nubix::models;

// The resolver thread that localLookupIP leaves behind may still be ending as
// the probe exits, and glibc frees a thread's resolver state only when the
// thread ends: LeakSanitizer must not count that as a leak.
extern "C" const char* __lsan_default_suppressions() { return "leak:__res_context_send\n"; }

namespace {

int print(const nubix::Result<std::string>& r) {
  if (r) {
    std::printf("ok %s\n", r->c_str());
  } else {
    std::printf("error %s\n", r.error().Message().c_str());
  }
  return 0;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = env("PROBE_MODE");
  if (mode == "local" && argc == 2) return print(localLookupIP(argv[1]));
  if (mode == "remote" && argc == 3) return print(remoteLookupIP(argv[1], argv[2]));
  if (!mode.empty() && mode != "startup") {
    std::fprintf(stderr, "bad probe arguments\n");
    return 2;
  }
  if (std::getenv("PROBE_RELAY")) DEFAULT_RELAY = env("PROBE_RELAY");
  if (std::getenv("PROBE_RELAY6")) DEFAULT_RELAY6 = env("PROBE_RELAY6");
  Startup(argc, argv);
  std::printf("INTERNAL_DNS=%s\nAFTER_STARTUP=%s %s\n", INTERNAL_DNS ? "true" : "false",
              DEFAULT_RELAY.c_str(), DEFAULT_RELAY6.c_str());
  std::printf("DEFAULT_RELAY=%s\n", DefaultRelay().c_str());
  std::printf("DEFAULT_RELAY6=%s\n", DefaultRelay6().c_str());
  return 0;
}
