#include "ui/render.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "ui/hints.h"
#include "ui/units.h"

namespace nubix::ui {
namespace {

constexpr int NAME_COLUMN = 24;  // widest name column
// Names may shrink to this width before a column or the bar is given up.
constexpr int MIN_NAME = 8;
constexpr int MIN_BAR = 10, MAX_BAR = 40;
constexpr int MAX_FILE_LINES = 5;

// The first `width` characters of `text`; "..." marks a cut.
std::string fit(const std::string& text, int width) {
  if (TextWidth(text) <= width) return text;
  // A width of 10 keeps 7 characters and the dots; below 4 there is no room for dots, so the text
  // is simply cut.
  int keep = width >= 4 ? width - 3 : std::max(width, 0);
  std::string out;
  int n = 0;
  for (char c : text) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character. Stopping only at a starting byte
    // never splits one.
    bool starts = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (starts && n++ == keep) break;
    out += c;
  }
  if (width >= 4) out += "...";
  return out;
}

std::string padded(const std::string& text, int width) {
  std::string out = fit(text, width);
  out.append(static_cast<std::size_t>(std::max(0, width - TextWidth(out))), ' ');
  return out;
}

std::string bar(double fraction, int width) {
  int inner = width - 2;
  // The fraction must lie between 0 and 1, or one of the two lengths turns negative; fileLine
  // clamps it. At width 20, a fraction of 0.5 gives 9 marks and 9 dots. Rounding down keeps an
  // unfinished bar from looking full.
  int filled = static_cast<int>(fraction * inner);
  return "[" + std::string(filled, '#') + std::string(inner - filled, '.') + "]";
}

// The columns after a file's bar, in the order shown, each of a fixed width
// so that bars and columns line up and do not move as the numbers change;
// `rank` says which stay when the line is short (the higher, the longer).
struct column {
  int width, rank;
};
// Wide enough for nearly every value; a wider one pushes the rest along.
constexpr std::array<column, 4> COLUMNS{{{4, 9}, {21, 0}, {11, 3}, {9, 2}}};  // %, bytes, rate, time left

std::array<std::string, 4> columnTexts(const FileView& f) {
  // A negative size means the size is not known. This test must come first, because any count
  // would pass the next one against a negative size.
  if (f.size < 0) return {"", BinaryBytes(f.done), BinaryRate(f.rate), ""};
  if (f.done >= f.size) return {"100%", BinaryBytes(f.size), "done", ""};
  int percent = static_cast<int>(100 * static_cast<double>(f.done) / static_cast<double>(f.size));
  double left = f.rate > 0 ? static_cast<double>(f.size - f.done) / f.rate : -1;
  // The cap at 99 keeps "100%" for complete files even if the floating-point division rounds up.
  return {fmt::format("{}%", std::min(percent, 99)), BinaryBytes(f.done) + " / " + BinaryBytes(f.size),
          BinaryRate(f.rate), left >= 0 ? "ETA " + DurationText(left) : "ETA --"};
}

// Which parts a file line has at a width: the same for every file shown.
struct layout {
  int nameWidth = 0;
  int barWidth = 0;  // 0: no bar
  int minRank = 9;
};

int columnsWidth(int minRank) {
  int width = 0;
  for (const auto& c : COLUMNS)
    if (c.rank >= minRank) width += (width > 0 ? 2 : 0) + c.width;
  return width;
}

// With a bar, then without it, keeping fewer columns each round; at the very
// least the percentage, with the name cut to fit.
layout chooseLayout(int nameColumn, int avail) {
  nameColumn = std::min(nameColumn, NAME_COLUMN);
  int nameMin = std::min(nameColumn, MIN_NAME);
  for (bool withBar : {true, false}) {
    for (int minRank : {0, 3, 9}) {
      // Counts the space after the name, the columns, and the shortest bar with its space. With 79
      // characters and a 12-character name, all columns and a bar need 63, so the name gets 12 and
      // the bar 79 - 12 - 63 + 10 = 14. With 60, the first round fails as 63 + 8 is too wide, and
      // the next drops bytes and time left.
      int fixed = 1 + columnsWidth(minRank) + (withBar ? MIN_BAR + 1 : 0);
      if (fixed + nameMin > avail) continue;
      layout l;
      l.nameWidth = std::min(nameColumn, avail - fixed);
      l.barWidth = withBar ? std::clamp(avail - l.nameWidth - fixed + MIN_BAR, MIN_BAR, MAX_BAR) : 0;
      l.minRank = minRank;
      return l;
    }
  }
  return layout{std::max(0, avail - 1 - COLUMNS[0].width), 0, 9};
}

std::string fileLine(const FileView& f, const layout& l, int avail) {
  std::string line = padded(f.name, l.nameWidth) + " ";
  if (l.barWidth > 0) {
    // An empty file counts as full, which also avoids dividing by zero.
    double fraction =
        f.size == 0 ? 1 : std::clamp(static_cast<double>(f.done) / static_cast<double>(f.size), 0.0, 1.0);
    // For an unknown size, blanks as wide as the bar keep the later columns in line.
    line += (f.size < 0 ? std::string(l.barWidth, ' ') : bar(fraction, l.barWidth)) + " ";
  }
  auto texts = columnTexts(f);
  bool first = true;
  for (std::size_t i = 0; i < COLUMNS.size(); ++i) {
    if (COLUMNS[i].rank < l.minRank) continue;
    if (!first) line += "  ";
    first = false;
    line += fmt::format("{:>{}}", texts[i], COLUMNS[i].width);
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return fit(line, avail);
}

// `text` in lines of at most `avail` columns, broken at spaces (a word longer
// than that is cut).
std::vector<std::string> wrapped(const std::string& text, int avail) {
  std::vector<std::string> lines;
  std::string line;
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = std::min(text.find(' ', at), text.size());
    std::string word = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && TextWidth(line) + 1 + TextWidth(word) > avail) {
      lines.push_back(fit(line, avail));
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) lines.push_back(fit(line, avail));
  return lines;
}

std::string roomLine(const RoomView& v, int avail) {
  std::vector<std::string> parts;
  if (v.seededFiles > 0)
    parts.push_back("seeding " + Plural(v.seededFiles, "file") + ", " + BinaryBytes(v.seededBytes));
  for (auto& part : StateParts(v)) parts.push_back(std::move(part));
  if (v.sent > 0) parts.push_back("sent " + BinaryBytes(v.sent) + " to " + Plural(v.peersServed, "peer"));
  if (!v.files.empty() && !AllReceived(v)) parts.push_back("down " + BinaryRate(v.down));
  // No rate up while nobody is linked: whatever the meter still holds is past.
  if (v.peers > 0 && (v.seededFiles > 0 || v.sent > 0 || !v.files.empty()))
    parts.push_back("up " + BinaryRate(v.up));
  std::string line = fit(parts.front(), avail);
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (TextWidth(line) + 3 + TextWidth(parts[i]) > avail) break;
    line += " | " + parts[i];
  }
  return line;
}

}  // namespace

int TextWidth(const std::string& text) {
  // Each UTF-8 character counts as one column, by its starting byte.
  return static_cast<int>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The room's files as one: their bytes held of their sizes (unknown while any
// size is), at the room's rate in.
FileView wholeRoom(const RoomView& v) {
  FileView all{"all " + Plural(static_cast<int>(v.files.size()), "file"), 0, 0, v.down};
  for (const auto& f : v.files) {
    all.size = f.size < 0 || all.size < 0 ? -1 : all.size + f.size;
    all.done += f.done;
  }
  return all;
}

std::vector<std::string> RenderLines(const RoomView& view, int width, int maxLines) {
  int avail = std::max(1, width - 1);
  // Many files get one bar for them all above theirs, when there is room.
  std::optional<FileView> whole;
  if (view.files.size() > 1 && maxLines > 2) whole = wholeRoom(view);
  int fileLines = std::min(
      {MAX_FILE_LINES, std::max(0, maxLines - 1 - (whole ? 1 : 0)), static_cast<int>(view.files.size())});
  // Files still arriving come first when not all of them fit.
  std::vector<const FileView*> order;
  for (const auto& f : view.files) order.push_back(&f);
  std::stable_partition(order.begin(), order.end(),
                        [](const FileView* f) { return f->size < 0 || f->done < f->size; });
  int hidden = static_cast<int>(order.size()) - fileLines;
  if (hidden > 0 && fileLines > 0) --fileLines, ++hidden;  // one line tells of the others
  // The file being hashed to be seeded, when there is room.
  std::optional<FileView> hashing;
  if (view.hashing && maxLines > 1 + (whole ? 1 : 0) + fileLines + (hidden > 0 ? 1 : 0))
    hashing = view.hashing;
  int nameColumn = whole ? TextWidth(whole->name) : 0;
  if (hashing) nameColumn = std::max(nameColumn, TextWidth(hashing->name));
  for (int i = 0; i < fileLines; ++i) nameColumn = std::max(nameColumn, TextWidth(order[i]->name));
  std::vector<std::string> lines;
  layout l = chooseLayout(nameColumn, avail);
  if (whole) lines.push_back(fileLine(*whole, l, avail));
  for (int i = 0; i < fileLines; ++i) lines.push_back(fileLine(*order[i], l, avail));
  if (hidden > 0 && maxLines > 1) {
    int complete = 0;
    for (int i = fileLines; i < static_cast<int>(order.size()); ++i)
      complete += order[i]->size >= 0 && order[i]->done >= order[i]->size;
    lines.push_back(fit(fmt::format("+{} more ({} complete)", Plural(hidden, "file"), complete), avail));
  }
  if (hashing) lines.push_back(fileLine(*hashing, l, avail));
  // Why nobody is reachable, on the lines left above the room's.
  if (auto hint = UnreachableHint(view)) {
    for (auto& line : wrapped(*hint, avail)) {
      if (static_cast<int>(lines.size()) + 1 >= maxLines) break;
      lines.push_back(std::move(line));
    }
  }
  lines.push_back(roomLine(view, avail));
  return lines;
}

std::vector<std::string> SummaryLines(const Summary& s) {
  std::vector<std::string> lines;
  auto average = [&](std::int64_t bytes, double moving) {
    double seconds = moving > 0 ? moving : s.seconds;
    return fmt::format("in {} ({} average)", DurationText(seconds),
                       BinaryRate(seconds > 0 ? static_cast<double>(bytes) / seconds : 0));
  };
  if (s.files > 0) {
    std::string what = s.filesComplete == s.files
                           ? fmt::format("received {}, {}", Plural(s.files, "file"), BinaryBytes(s.received))
                           : fmt::format("received {} of {} ({} complete)", BinaryBytes(s.received),
                                         Plural(s.files, "file"), s.filesComplete);
    lines.push_back(fmt::format("{} {} into {} from {}", what, average(s.received, s.receiving), s.folder,
                                Plural(s.peersHelping, "peer")));
  }
  if (s.sent > 0) {
    lines.push_back(fmt::format("sent {} {} to {}", BinaryBytes(s.sent), average(s.sent, s.sending),
                                Plural(s.peersServed, "peer")));
  }
  if (lines.empty()) lines.push_back(fmt::format("nothing received or sent in {}", DurationText(s.seconds)));
  if (s.peersForwarded > 0)
    lines.push_back(fmt::format("{} linked through the relay (forwarded)", Plural(s.peersForwarded, "peer")));
  return lines;
}

}  // namespace nubix::ui
