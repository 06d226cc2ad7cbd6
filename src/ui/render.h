#pragma once
// The display's lines for a view at a terminal width: one line per file being
// received (a bar, bytes done of total, rate, time left), above them, for
// many files, one such line for them all, and one for the room. Every line is shorter than `width`, so that
// none wraps.

#include <string>
#include <vector>

#include "ui/room_view.h"

namespace nubix::ui {

// At most `maxLines` lines (at least the room's); files beyond them are
// counted on a line of their own.
std::vector<std::string> RenderLines(const RoomView& view, int width, int maxLines);

// The closing lines of a run.
std::vector<std::string> SummaryLines(const Summary& summary);

// Columns that `text` (UTF-8) takes: one per character.
int TextWidth(const std::string& text);

}  // namespace nubix::ui
