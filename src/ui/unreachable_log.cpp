/*
 * Builds a callback that samples the room each round until a hint applies, logs it and then stays
 * quiet.
 */
#include "ui/unreachable_log.h"

#include <unistd.h>

#include <memory>

#include "log/log.h"
#include "swarm/room_counters.h"
#include "ui/hints.h"
#include "ui/room_source.h"

namespace nubix::ui {

std::function<void()> UnreachableLogger() {
  // This empty function throws if called, so callers must test it first.
  if (::isatty(STDERR_FILENO) == 1) return {};
  auto source = std::make_shared<RoomSource>(swarm::Counters(), RoomSource::Clock::now());
  return [source, said = false]() mutable {
    if (said) return;
    if (auto hint = UnreachableHint(source->Sample(RoomSource::Clock::now()))) {
      said = true;
      log::Info("{}", *hint);
    }
  };
}

}  // namespace nubix::ui
