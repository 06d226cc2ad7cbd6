/*
 * Holds process-wide relay settings; only the port is constant.
 */
#include "models/defaults.h"

namespace nubix::models {

std::string DEFAULT_RELAY;
std::string DEFAULT_RELAY6;
const std::string DEFAULT_PORT = "9009";
bool INTERNAL_DNS = false;

}  // namespace nubix::models
