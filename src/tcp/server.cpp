#include "tcp/server.h"

namespace nubix::tcp {

Result<void> Run(const std::string&, const std::string&, const std::string&) {
  return Fail("the relay is not built yet");
}

}  // namespace nubix::tcp
