#include "models/startup.h"

#include <unistd.h>

#include "log/log.h"

namespace nubix::models {

void Startup(int, char**) {
  log::SetLevel("info");
  log::Init();
  log::SetDestination(STDERR_FILENO);
}

}  // namespace nubix::models
