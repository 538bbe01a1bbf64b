// The console's write rules byte by byte, kept as plain as they are stated, to hold the
// console's own writes to (the console tests and its fuzzer).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/console.h"
#include "host/host.h"
#include "host/testing/scripted_host.h"

namespace zuntest {

// What a run of writes leaves: the cells, the position and the bells rung.
struct WriteOutcome {
  std::array<host::Cell, host::kRows * host::kColumns> cells;
  int row, col;
  std::size_t bells;
  bool operator==(const WriteOutcome&) const = default;
};

inline WriteOutcome OutcomeOf(const host::ScriptedHost& machine) {
  return {console::ScreenState().cells, console::CursorRow(), console::CursorColumn(),
          machine.Bells().size()};
}

// The write rules byte by byte, for the console's writes of whole items.
class ModelConsole {
 public:
  void Locate(int row, int col) {
    row_ = row;
    col_ = col;
  }
  void SetColor(int fg, int bg) { attr_ = console::AttributeFor(fg, bg); }
  void Write(std::string_view item, bool line_end) {
    if (col_ != 1 && col_ != 81 && static_cast<int>(item.size()) > 81 - col_) NewLine();
    for (char byte : item) Byte(static_cast<std::uint8_t>(byte));
    if (line_end) NewLine();
  }
  WriteOutcome Outcome() const {
    const int row = col_ != 81 ? row_ : std::min(row_ + 1, 24);
    return {cells_, row, col_ == 81 ? 1 : col_, bells_};
  }

 private:
  host::Cell& At(int row, int col) { return cells_[(row - 1) * 80 + (col - 1)]; }
  void NewLine() {
    if (row_ >= 24) {
      for (int r = 1; r < 24; ++r) {
        for (int c = 1; c <= 80; ++c) At(r, c) = At(r + 1, c);
      }
      for (int c = 1; c <= 80; ++c) At(24, c) = {32, attr_};
      row_ = 24;
    } else {
      ++row_;
    }
    col_ = 1;
  }
  void Glyph(std::uint8_t byte) {
    if (col_ == 81) NewLine();
    At(row_, col_++) = {byte, attr_};
  }
  void Move(int row, int col) {
    if (row != row_ && (row_ == 25 || row < 1 || row > 24)) return;
    row_ = row;
    col_ = col;
  }
  void Byte(std::uint8_t byte) {
    switch (byte) {
      case 7:
        ++bells_;
        break;
      case 9:
        do {
          Glyph(' ');
        } while ((col_ - 1) % 8 != 0);
        break;
      case 10:
      case 13:
        NewLine();
        break;
      case 11:
        row_ = col_ = 1;
        break;
      case 12:
        cells_.fill({32, attr_});
        row_ = col_ = 1;
        break;
      case 28:
        col_ >= 80 ? Move(row_ + 1, 1) : Move(row_, col_ + 1);
        break;
      case 29:
        if (col_ == 81) {
          col_ = 80;
        } else if (col_ == 1) {
          Move(row_ - 1, 80);
        } else {
          --col_;
        }
        break;
      case 30:
        Move(row_ - 1, col_);
        break;
      case 31:
        Move(row_ + 1, col_);
        break;
      default:
        Glyph(byte);
    }
  }

  std::array<host::Cell, host::kRows * host::kColumns> cells_{};
  int row_ = 1, col_ = 1;  // column 81: after column 80
  std::uint8_t attr_ = 7;
  std::size_t bells_ = 0;
};

}  // namespace zuntest
