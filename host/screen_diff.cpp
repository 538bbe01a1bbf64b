#include "host/screen_diff.h"

#include <charconv>

#include "host/cp437.h"

namespace host {
namespace {

constexpr char kHideCursor[] = "\x1b[?25l";
constexpr char kShowCursor[] = "\x1b[?25h";

void AppendNumber(int value, std::string& out) {
  // Twelve bytes hold the longest 32-bit int, "-2147483648" with 11 characters; to_chars writes no
  // terminator, hence the append by pointers.
  char digits[12];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

}  // namespace

std::string CursorTo(int row, int col) {
  std::string out = "\x1b[";
  AppendNumber(row, out);
  out += ';';
  AppendNumber(col, out);
  out += 'H';
  return out;
}

std::string ScreenDiff(const Screen* old, const Screen& now, ColorMode mode) {
  std::string out;
  if (old == nullptr) out += "\x1b[0m\x1b[H\x1b[2J";
  int at_row = -1;
  int at_col = -1;
  int current_attr = -1;
  bool drew = false;
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kColumns; ++c) {
      const Cell& cell = now.At(r, c);
      if (old != nullptr && cell == old->At(r, c)) continue;
      if (r != at_row || c != at_col) out += CursorTo(r, c);
      if (cell.attr != current_attr) {
        out += SgrFor(cell.attr, mode);
        current_attr = cell.attr;
      }
      AppendUtf8(cell.ch == 0 ? U' ' : Cp437Table()[cell.ch], out);
      drew = true;
      at_row = r;
      // Past column 80 the terminal's cursor stays on the last column; never rely on it.
      at_col = c == kColumns ? -1 : c + 1;
    }
  }
  const bool visibility_changed = old == nullptr || old->cursor_visible != now.cursor_visible;
  if (now.cursor_visible) {
    // Drawing moved the terminal's cursor, so it is put back even if the screen's did not move.
    if (visibility_changed || drew || old->cursor_row != now.cursor_row ||
        old->cursor_col != now.cursor_col) {
      out += CursorTo(now.cursor_row, now.cursor_col);
      if (visibility_changed) out += kShowCursor;
    }
  } else if (visibility_changed) {
    out += kHideCursor;
  }
  return out;
}

}  // namespace host
