/*
 * Lays out tab-separated text in two steps. AlignColumns cuts the text into lines of cells, which
 * are views into the caller's text, and Formatter then works through the columns recursively. The
 * stack widths_ holds the widths of the columns to the left, and its depth is the column being
 * examined. Run moves the output away, so a Formatter serves once.
 */
#include "cli/tab_aligner.h"

#include <algorithm>
#include <vector>

namespace nubix::cli {
namespace {

struct Cell {
  std::string_view text;
  int width;  // in code points
};

// A line is its cells; all but the last were ended by a tab.
using Line = std::vector<Cell>;

int displayWidth(std::string_view s) {
  int n = 0;
  // Continuation bytes (10xxxxxx) add nothing, so a two-byte letter has width 1.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;  // count UTF-8 lead bytes
  return n;
}

class Formatter {
 public:
  Formatter(const std::vector<Line>& lines, const AlignOptions& options, bool endsWithNewline)
      : lines_(lines), opt_(options), endsWithNewline_(endsWithNewline) {}

  std::string Run() {
    format(0, lines_.size());
    return std::move(out_);
  }

 private:
  // Number of tab-terminated cells of a line.
  static size_t cells(const Line& line) { return line.size() - 1; }

  // Handles lines [line0, line1), which all have a cell in each column on widths_. For "a\tb" and
  // "ccc\td" with the default options, column 0 gets max(1, 1+2, 3+2) = 5, so "a" is followed by 4
  // blanks and "ccc" by 2.
  void format(size_t line0, size_t line1) {
    size_t column = widths_.size();
    for (size_t i = line0; i < line1; ++i) {
      if (column >= cells(lines_[i])) continue;
      // A column block starts here: lines before it are done with the widths so far.
      write(line0, i);
      line0 = i;
      int width = opt_.minWidth;
      for (; i < line1 && column < cells(lines_[i]); ++i)
        width = std::max(width, lines_[i][column].width + opt_.padding);
      // Rounds up to a whole number of tabs: with tabWidth 8, a width of 10 becomes 16.
      if (opt_.padChar == '\t') width = (width + opt_.tabWidth - 1) / opt_.tabWidth * opt_.tabWidth;
      widths_.push_back(width);
      format(line0, i);
      widths_.pop_back();
      // Line i, which ended the block, is passed over by the outer ++i but still gets written,
      // since line0 now starts at it.
      line0 = i;
    }
    write(line0, line1);
  }

  void write(size_t line0, size_t line1) {
    for (size_t i = line0; i < line1; ++i) {
      const Line& line = lines_[i];
      for (size_t j = 0; j < line.size(); ++j) {
        out_ += line[j].text;
        // A line is written at the depth equal to its number of tab-terminated cells, so its last
        // cell has no width and stays unpadded.
        if (j < widths_.size()) pad(widths_[j] - line[j].width);
      }
      if (i + 1 < lines_.size() || endsWithNewline_) out_ += '\n';
    }
  }

  void pad(int n) {
    if (opt_.padChar == '\t') {
      // A partial tab counts as a whole one: 13 missing columns take 2 tabs of 8.
      for (int k = 0; k < (n + opt_.tabWidth - 1) / opt_.tabWidth; ++k) out_ += '\t';
    } else {
      out_.append(static_cast<size_t>(std::max(n, 0)), opt_.padChar);
    }
  }

  const std::vector<Line>& lines_;
  const AlignOptions& opt_;
  bool endsWithNewline_;
  std::vector<int> widths_;
  std::string out_;
};

}  // namespace

std::string AlignColumns(std::string_view text, const AlignOptions& options) {
  if (text.empty()) return "";
  std::vector<Line> lines;
  bool endsWithNewline = !text.empty() && text.back() == '\n';
  // Without this, "a\n" would yield a second, empty line.
  if (endsWithNewline) text.remove_suffix(1);
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    std::string_view row = text.substr(start, end == std::string_view::npos ? end : end - start);
    Line line;
    size_t cellStart = 0;
    for (size_t tab; (tab = row.find('\t', cellStart)) != std::string_view::npos; cellStart = tab + 1) {
      std::string_view cell = row.substr(cellStart, tab - cellStart);
      line.push_back({cell, displayWidth(cell)});
    }
    std::string_view last = row.substr(cellStart);
    line.push_back({last, displayWidth(last)});
    lines.push_back(std::move(line));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return Formatter(lines, options, endsWithNewline).Run();
}

}  // namespace nubix::cli
