// Messages the program writes outside its 80 x 25 screen: on standard error, or on a
// terminal too small for the screen. They break only between words.
#pragma once

#include <string>
#include <string_view>

namespace host {

// `text` broken into lines of at most `width` columns, each break at a run of blanks; the
// blanks at a break and at either end go, those inside a line stay. The lines are joined by
// '\n', with none after the last. A word longer than `width` is cut at `width`. A `width` of
// 0 or less leaves the text as it is. Each byte counts as one column.
std::string WrapWords(std::string_view text, int width);

// The columns of the terminal `fd` leads to: its own count, or 80 when it tells none; 0 when
// `fd` is no terminal.
int TerminalColumns(int fd);

}  // namespace host
