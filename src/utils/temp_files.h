#pragma once
// Temporary files of this run (standard input kept for `send -`): each made
// with a name of its own and mode 0600, and removed on every way the process
// ends (success, error or signal, see main).

#include <string>

#include "error/error.h"

namespace nubix::utils {

// A new, empty file in $TMPDIR (or /tmp when that is unset or empty) named
// from `prefix`, open for writing; its path is recorded for removal at exit
// before this returns. The caller closes the descriptor.
struct TempFile {
  std::string path;
  int fd = -1;
};
Result<TempFile> MakeTempFile(const std::string& prefix);

// The folder MakeTempFile makes its files in.
std::string TempFolder();

// Removes every file MakeTempFile made; failures are skipped in silence.
void RemoveTempFiles();

}  // namespace nubix::utils
