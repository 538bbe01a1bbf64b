#include "console/console.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "console/console_internal.h"

namespace console {
namespace {

// Column kPastEnd means "after column 80": the next byte wraps first.
constexpr int kPastEnd = host::kColumns + 1;
constexpr int kLastScrollRow = 24;

struct ConsoleState {
  host::Host* machine = nullptr;
  host::Screen screen;
  int row = 1;
  int col = 1;
  int fg = 7;
  int bg = 0;
  std::uint8_t attr = 7;
  double tones_end_s = 0;  // monotonic time at which the last started tone ends
};

ConsoleState& State() {
  static ConsoleState state;
  return state;
}

host::Host& Bound() {
  ConsoleState& s = State();
  if (s.machine == nullptr) throw Failure("console used before a host was attached");
  return *s.machine;
}

void Present(bool urgent) {
  ConsoleState& s = State();
  s.screen.cursor_row = s.row;
  s.screen.cursor_col = s.col > host::kColumns ? host::kColumns : s.col;
  Bound().Present(s.screen, urgent);
}

void ScrollUp() {
  ConsoleState& s = State();
  for (int r = 1; r < kLastScrollRow; ++r) {
    for (int c = 1; c <= host::kColumns; ++c) s.screen.At(r, c) = s.screen.At(r + 1, c);
  }
  for (int c = 1; c <= host::kColumns; ++c) s.screen.At(kLastScrollRow, c) = {32, s.attr};
}

// A line end after column 80 moves down one row only; from rows 24 and 25 it scrolls.
void NewLine() {
  ConsoleState& s = State();
  if (s.row >= kLastScrollRow) {
    ScrollUp();
    s.row = kLastScrollRow;
  } else {
    ++s.row;
  }
  s.col = 1;
}

void PutGlyph(std::uint8_t byte) {
  ConsoleState& s = State();
  if (s.col == kPastEnd) NewLine();
  s.screen.At(s.row, s.col) = {byte, s.attr};
  ++s.col;
}

// Cursor moves never scroll: a move above row 1, below row 24 or off row 25 is dropped.
void MoveTo(int row, int col) {
  ConsoleState& s = State();
  if (row != s.row && (s.row == host::kRows || row < 1 || row > kLastScrollRow)) return;
  s.row = row;
  s.col = col;
}

void PutByte(std::uint8_t byte) {
  ConsoleState& s = State();
  switch (byte) {
    case 7:
      Bell();
      break;
    case 9:
      do {
        PutGlyph(' ');
      } while ((s.col - 1) % 8 != 0);
      break;
    case 10:
    case 13:
      NewLine();
      break;
    case 11:
      s.row = 1;
      s.col = 1;
      break;
    case 12:
      ClearScreen();
      break;
    case 28:
      if (s.col >= host::kColumns) {
        MoveTo(s.row + 1, 1);
      } else {
        MoveTo(s.row, s.col + 1);
      }
      break;
    case 29:
      if (s.col == kPastEnd) {
        s.col = host::kColumns;
      } else if (s.col == 1) {
        MoveTo(s.row - 1, host::kColumns);
      } else {
        --s.col;
      }
      break;
    case 30:
      MoveTo(s.row - 1, s.col);
      break;
    case 31:
      MoveTo(s.row + 1, s.col);
      break;
    default:
      PutGlyph(byte);
  }
}

void CheckColor(int fg, int bg) {
  if (fg < 0 || fg > 31 || bg < 0 || bg > 15) {
    throw Failure("Illegal function call: colour " + std::to_string(fg) + ", " +
                  std::to_string(bg));
  }
}

void Apply(int fg, int bg) {
  CheckColor(fg, bg);
  ConsoleState& s = State();
  s.fg = fg;
  s.bg = bg;
  s.attr = AttributeFor(fg, bg);
}

}  // namespace

void AttachHost(host::Host& machine) {
  ConsoleState& s = State();
  s = ConsoleState{};
  s.machine = &machine;
}

const host::Screen& ScreenState() { return State().screen; }

std::uint8_t AttributeFor(int fg, int bg) {
  int attr = (bg % 8) * 16 + (fg % 16) + (fg >= 16 ? 128 : 0);
  return static_cast<std::uint8_t>(attr);
}

void ClearScreen() {
  ConsoleState& s = State();
  for (host::Cell& cell : s.screen.cells) cell = {32, s.attr};
  s.row = 1;
  s.col = 1;
  Present(false);
}

void Locate(int row, int col) {
  if (row < 1 || row > host::kRows || col < 1 || col > host::kColumns) {
    throw Failure("Illegal function call: cursor position " + std::to_string(row) + ", " +
                  std::to_string(col));
  }
  State().row = row;
  State().col = col;
}

void LocateColumn(int col) { Locate(State().row, col); }

void LocateRow(int row) {
  ConsoleState& s = State();
  if (row < 1 || row > host::kRows) Locate(row, 1);
  s.row = row;
}

int CursorRow() {
  const ConsoleState& s = State();
  if (s.col != kPastEnd) return s.row;
  return s.row >= kLastScrollRow ? kLastScrollRow : s.row + 1;
}

int CursorColumn() { return State().col == kPastEnd ? 1 : State().col; }

void SetColor(int fg, int bg) { Apply(fg, bg); }
void SetBackground(int bg) { Apply(State().fg, bg); }
int Foreground() { return State().fg; }
int Background() { return State().bg; }

namespace {

// One item without presenting: the fit rule, then each byte as PutByte takes it.
void PutItem(std::string_view bytes) {
  ConsoleState& s = State();
  // After column 80 the next byte starts a row of its own, so the fit rule sees column 1.
  if (s.col != 1 && s.col != kPastEnd &&
      static_cast<int>(bytes.size()) > host::kColumns + 1 - s.col) {
    NewLine();
  }
  for (char byte : bytes) PutByte(static_cast<std::uint8_t>(byte));
}

void WriteItem(std::string_view bytes, bool line_end) {
  PutItem(bytes);
  if (line_end) NewLine();
  Present(false);
}

}  // namespace

void Write(std::string_view bytes) { WriteItem(bytes, false); }

void WriteLine(std::string_view bytes) { WriteItem(bytes, true); }

void WriteItems(std::initializer_list<std::string_view> items, bool line_end) {
  for (std::string_view item : items) PutItem(item);
  if (line_end) NewLine();
  Present(false);
}

host::Host& BoundHost() { return Bound(); }

double& TonesEndSeconds() { return State().tones_end_s; }

void PresentScreen(bool urgent) { Present(urgent); }

void ShowCommandReport(std::string_view report) {
  ConsoleState& s = State();
  for (char byte : report) {
    if (byte == '\n') {
      NewLine();
    } else {
      PutByte(static_cast<std::uint8_t>(byte));
    }
  }
  if (s.row == host::kRows) NewLine();
}

void ShowHardwareCursor(bool shown) { State().screen.cursor_visible = shown; }

void EndProgram(int status) {
  Bound().Dos().Close();
  Present(true);
  throw ProgramEnd{status, 0, {}};
}

void HoldEndSignals(bool hold) { Bound().HoldEndSignals(hold); }

int HeldEndSignal() { return Bound().HeldEndSignal(); }

void EndBySignal(int sig, std::string words) {
  Bound().Dos().Close();
  Present(true);
  throw ProgramEnd{128 + sig, sig, std::move(words)};
}

}  // namespace console
