#pragma once
// Off a terminal, where no display says it, one line at info level, once,
// says why nobody is reachable (ui/hints.h).

#include <functional>

namespace nubix::ui {

// A function for the member loop's rounds that logs the hint once it applies;
// nothing on a terminal.
std::function<void()> UnreachableLogger();

}  // namespace nubix::ui
