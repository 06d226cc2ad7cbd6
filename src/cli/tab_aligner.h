#pragma once
// Elastic tab stops for help screens: tab-terminated cells of contiguous lines
// form a column, padded to its widest cell plus the padding. A line's last
// cell (after its last tab) is written as it is. A line with fewer cells ends
// the column blocks it has no cell in.

#include <string>
#include <string_view>

namespace nubix::cli {

struct AlignOptions {
  int minWidth = 1;    // smallest column width, padding included
  int tabWidth = 8;    // width of a tab when padding with tabs
  int padding = 2;     // added to the widest cell of a column
  char padChar = ' ';  // ' ' pads with blanks, '\t' with tabs
};

std::string AlignColumns(std::string_view text, const AlignOptions& options = {});

}  // namespace nubix::cli
