// The bytes a terminal needs to go from showing one text screen to showing another.
#pragma once

#include <string>

#include "host/color_map.h"
#include "host/host.h"

namespace host {

// Turns a terminal that shows `old` into one that shows `now`. Without `old` (what the
// terminal shows is unknown) the terminal is cleared and every cell drawn. Only changed
// cells are drawn; a cursor move is made only where the next changed cell is not where the
// terminal's cursor already stands, and a run of one attribute shares one SGR sequence.
// The cursor ends hidden, or shown at `now`'s cursor position. An unchanged screen gives
// no bytes.
std::string ScreenDiff(const Screen* old, const Screen& now, ColorMode mode);

// The sequence that puts the terminal's cursor on `row`, `col` (1-based).
std::string CursorTo(int row, int col);

}  // namespace host
