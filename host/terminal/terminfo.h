// What terminfo says of the terminal. Kept apart: the terminfo header defines macros with
// common names.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/host.h"
#include "host/terminal/screen_diff.h"

namespace host {

// What the program needs to know of $TERM. A terminal that terminfo does not know counts as
// ANSI: 8 colours and cursor addressing.
struct TerminalInfo {
  // $TERM as given; empty when unset.
  std::string name;
  // Below 8 (terminfo gives -1 when the entry names none) means monochrome.
  int colors = 8;
  // Whether the entry has "cup"; without it no full screen can be drawn.
  bool can_move_cursor = true;
  // The terminal's own key strings paired with their DOS keys.
  std::vector<std::pair<std::string, Key>> keys;
  // The strings that drive it; ANSI's for a terminal that terminfo does not know.
  TerminalStrings strings;
  // What turns bracketed paste on and off; empty where the entry does not say the terminal
  // has it (BE and BD, PS and PE) and it is not xterm-compatible.
  std::string paste_on, paste_off;
  // Whether the locale's character set (LC_ALL, LC_CTYPE, LANG) is UTF-8; when it is not,
  // lines and blocks are drawn in the terminal's alternate character set and every other
  // glyph as ASCII.
  bool utf8 = true;
};

// Looks $TERM up in terminfo for the terminal on `tty_fd`, and formats every cursor move of
// the 80 x 25 screen once. Writes nothing to the terminal. Each capability is checked
// before it is formatted; one that cannot take its numbers is replaced by ANSI's.
TerminalInfo ReadTerminfo(int tty_fd);

// Whether `value`, a capability in terminfo's parameter language, can be given to tiparm
// with `count` numbers: it uses each of parameters 1 to `count` and no other, takes none
// as a string (%s, %l) and has no code tiparm does not know. An entry that breaks this
// (tiparm would take a number for a string's address) gets the built-in ANSI string.
bool TakesNumbers(const char* value, int count);

// Whether the character set of the locale that the environment names is UTF-8. A locale
// that is not installed is judged by its name.
bool LocaleIsUtf8();

// `cup` formatted for `row`, `col` (1-based), padding removed: a move to anywhere on a
// terminal of any size.
std::string FormatCursorMove(const std::string& cup, int row, int col);

}  // namespace host
