#pragma once
// Words of a command line for a person to copy into a shell.

#include <string>
#include <string_view>

namespace nubix::cli {

// `word` as the shell reads it back unchanged: as it is when it holds only
// letters, digits and -_.,:/@%+=; otherwise in single quotes.
std::string ShellWord(std::string_view word);

}  // namespace nubix::cli
