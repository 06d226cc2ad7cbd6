#include "swarm/client.h"

namespace nubix::swarm {

Result<void> Run(const Options&) { return Fail("the swarm client is not built yet"); }

}  // namespace nubix::swarm
