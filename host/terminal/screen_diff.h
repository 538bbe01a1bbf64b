// The bytes a terminal needs to go from showing one text screen to showing another.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "host/host.h"
#include "host/terminal/color_map.h"

namespace host {

// A terminal's own control strings, as terminfo gives them (host/terminfo), without padding;
// empty where the terminal has none.
struct TerminalStrings {
  // True for the built-in ANSI strings: attributes are then SgrFor's complete sequences.
  bool ansi = false;
  std::string cup;  // the cursor move, with its parameters unformatted
  // cup formatted for a row and a column (1-based).
  std::function<std::string(int row, int col)> move;
  std::string clear, civis, cnorm;
  std::string sgr0, bold, blink, reverse, underline;
  // Colour i in ANSI order (0 black, 1 red, ... 7 white; 8 to 15 bright); empty past the
  // terminal's colours.
  std::array<std::string, 16> foreground;
  std::array<std::string, 8> background;
  std::string smacs, rmacs, enacs;
  // Pairs of a VT100 alternate-set key and the byte that shows it on this terminal.
  std::string acsc;
};

// What an ANSI terminal takes, for one that terminfo does not know.
const TerminalStrings& AnsiStrings();

// What ScreenDiff sends for each cursor move, attribute and glyph, worked out once for a
// terminal, a colour mode and whether the locale's character set is UTF-8.
struct TerminalOutput {
  TerminalOutput(TerminalStrings strings, ColorMode mode, bool utf8);

  // A glyph's bytes, and whether they are to be sent in the alternate character set.
  struct Glyph {
    char bytes[4];
    std::uint8_t size;
    bool alternate;
  };
  std::function<std::string(int row, int col)> move;
  std::array<std::string, 256> attributes;
  std::array<Glyph, 256> glyphs;
  std::string cup;
  std::string clear;  // plain attributes, then a cleared screen
  // What the terminal needs before the first frame, and again after a suspension: the
  // cursor hidden, and where the alternate set must be enabled first, that.
  std::string start;
  std::string hide_cursor;
  std::string show_cursor;
  std::string smacs, rmacs;
  // Plain attributes, the cursor shown on row 25 and a line end: the terminal handed back.
  std::string restore;
};

// Turns a terminal that shows `old` into one that shows `now`. Without `old` (what the
// terminal shows is unknown) the terminal is cleared and every cell drawn. Only changed
// cells are drawn; a cursor move is made only where the next changed cell is not where the
// terminal's cursor already stands, and a run of one attribute shares one attribute
// sequence, a run of alternate-set glyphs one switch. The alternate set is off at the end.
// The cursor ends hidden, or shown at `now`'s cursor position. An unchanged screen gives
// no bytes.
std::string ScreenDiff(const Screen* old, const Screen& now, const TerminalOutput& output);

// The same for an ANSI terminal in a UTF-8 locale.
std::string ScreenDiff(const Screen* old, const Screen& now, ColorMode mode);

// The ANSI sequence that puts the terminal's cursor on `row`, `col` (1-based).
std::string CursorTo(int row, int col);

}  // namespace host
