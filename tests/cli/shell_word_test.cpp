/*
 * Compares ShellWord's result for each row with the exact text expected, then lets the shell
 * expand that text and checks that the original word comes back.
 */
#include "cli/shell_word.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

namespace nubix::cli {
namespace {

// What /bin/sh makes of `text` as one word of a command line.
std::string shellReads(const std::string& text) {
  // The fixed format '%s' adds no line end and leaves backslashes in the argument alone, so the
  // output is the word byte for byte.
  std::string command = "printf '%s' " + text;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "<popen failed>";
  std::string out;
  char buf[256];
  for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  pclose(pipe);
  return out;
}

// In the row for "it's" the quotes are closed, an escaped quote is added, and they are opened
// again.
TEST(ShellWord, PlainWordsAsTheyAreOthersQuotedAndReadBackUnchanged) {
  struct row {
    std::string word, shown;
  } rows[] = {
      {"0524-canal-nova-result-pretty-adam", "0524-canal-nova-result-pretty-adam"},
      {"127.0.0.1:9010", "127.0.0.1:9010"},
      {"relay.example.org:9009", "relay.example.org:9009"},
      {"[::1]:9010", "'[::1]:9010'"},
      {"my phrase", "'my phrase'"},
      {"it's", "'it'\\''s'"},
      {"$HOME*", "'$HOME*'"},
      {"a\"b`c\\d", "'a\"b`c\\d'"},
      {"", "''"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(ShellWord(r.word), r.shown) << r.word;
    EXPECT_EQ(shellReads(ShellWord(r.word)), r.word) << r.word;
  }
}

}  // namespace
}  // namespace nubix::cli
