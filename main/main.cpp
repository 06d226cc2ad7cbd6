// Process entry; the command line arrives with the cli package.
#include "log/log.h"

int main() {
  nubix::log::Init();
  return 0;
}
