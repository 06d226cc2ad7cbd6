#pragma once
// `send -` (or /dev/stdin): standard input read to its end into a temporary
// file (utils/temp_files.h), which is then seeded like any file, under the
// name "stdin" or the one $NUBIX_STDIN_NAME gives.

#include <string>
#include <string_view>

#include "error/error.h"

namespace nubix::store {

// Whether a path given to send names standard input.
bool namesStandardInput(std::string_view path);

struct keptInput {
  std::string path;  // the temporary file, removed at exit
  std::string name;  // the name it is offered under
};

// Checks the name first (a plain final element, as a received name must be),
// then copies standard input into the temporary file; a full disk fails
// naming the temporary folder.
Result<keptInput> keepStandardInput();

// What keepStandardInput needs before standard input is read: the name, and
// a temporary folder a file can be made in that has any space left.
Result<void> CheckStandardInput();

}  // namespace nubix::store
