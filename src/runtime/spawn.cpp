/*
 * Logs what ended a detached task, and aborts the process when a blocking wait is asked for on a
 * pool thread.
 */
#include "runtime/spawn.h"

#include <cstdlib>
#include <stdexcept>

#include "log/log.h"

namespace nubix::runtime::detail {

void LogTaskException(std::exception_ptr e) {
  try {
    // e must not be null here; TaskDone tests it first.
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    log::Error("task ended by an exception: {}", x.what());
  } catch (...) {
    log::Error("task ended by an exception of unknown type");
  }
}

void RequireOutsidePool(const std::source_location& where) {
  if (!IsPoolThread()) return;
  log::Error("BlockOn called on an io pool thread at {}:{}", where.file_name(), where.line());
  std::abort();
}

}  // namespace nubix::runtime::detail
