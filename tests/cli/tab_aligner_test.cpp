#include "cli/tab_aligner.h"

#include <gtest/gtest.h>

namespace nubix::cli {
namespace {

struct AlignCase {
  const char* name;
  std::string in;
  std::string want;
};

void PrintTo(const AlignCase& c, std::ostream* os) { *os << c.name; }

class AlignColumnsTest : public ::testing::TestWithParam<AlignCase> {};

TEST_P(AlignColumnsTest, PadsEachColumnToItsWidestCellPlusTwo) {
  EXPECT_EQ(AlignColumns(GetParam().in), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AlignColumnsTest,
    ::testing::Values(
        AlignCase{"one_column", "a\tx\nlonger\ty\n", "a       x\nlonger  y\n"},
        // The last cell of a line is never padded, however long.
        AlignCase{"last_cell_unpadded", "a\tlong text here\nbb\tc\n", "a   long text here\nbb  c\n"},
        // A line without a tab ends the block: the next block has its own width.
        AlignCase{"blocks_split_by_plain_line", "a\t1\nHEADING\nlonger\t2\n", "a  1\nHEADING\nlonger  2\n"},
        AlignCase{"blocks_split_by_empty_line", "abcdef\t1\n\nb\t2\n", "abcdef  1\n\nb  2\n"},
        // Columns of a row with more cells nest inside the enclosing block.
        AlignCase{"two_columns", "a\tbb\tx\naaa\tb\ty\nc\tz\n", "a    bb  x\naaa  b   y\nc    z\n"},
        AlignCase{"empty_cells", "\tx\n\ty\n", "  x\n  y\n"},
        // Width counts characters, not bytes.
        AlignCase{"utf8_width", "\xc3\xa9t\xc3\xa9\tx\nab\ty\n", "\xc3\xa9t\xc3\xa9  x\nab   y\n"},
        AlignCase{"no_final_newline", "a\tx\nbb\ty", "a   x\nbb  y"},
        AlignCase{"plain_text_unchanged", "no tabs\nat all\n", "no tabs\nat all\n"},
        AlignCase{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AlignColumns, PadsWithTabsToTabStops) {
  AlignOptions tabs{.minWidth = 1, .tabWidth = 8, .padding = 1, .padChar = '\t'};
  EXPECT_EQ(AlignColumns("a\tx\nlongername\ty\n", tabs), "a\t\tx\nlongername\ty\n");
}

}  // namespace
}  // namespace nubix::cli
