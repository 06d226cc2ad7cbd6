#pragma once
// The actions of the command line, each given its parse context.

#include "cli/app.h"
#include "cli/context.h"
#include "error/error.h"

namespace nubix::cli {

// Log level for send and the default action: "error" with --quiet, else
// "debug" with --debug, else "info".
void setDebugLevel(const Context& ctx);

Result<void> send(Context& ctx, const Services& services);
Result<void> receive(Context& ctx, const Services& services);
Result<void> relay(Context& ctx, const Services& services);

}  // namespace nubix::cli
