// The bytes that take a terminal from one screen to the next.
#include "host/terminal/screen_diff.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <string>

#include "host/cp437.h"
#include "host/terminal/color_map.h"

namespace zuntest {
namespace {

TEST(ScreenDiff, Table) {
  const std::string grey = "\x1b[22;25;27;37;40m";
  const std::string red_on_blue = "\x1b[22;25;27;31;44m";
  const host::Screen blank;
  host::Screen one_cell = blank;
  one_cell.At(3, 5).ch = 'x';
  host::Screen colour_run = blank;
  for (int c = 10; c <= 12; ++c)
    colour_run.At(2, c) = {static_cast<std::uint8_t>('a' + c - 10), 0x14};
  host::Screen two_runs = one_cell;
  two_runs.At(3, 6).ch = 'y';
  two_runs.At(3, 9).ch = 'z';
  host::Screen shown_cursor = blank;
  shown_cursor.cursor_visible = true;
  shown_cursor.cursor_row = 4;
  shown_cursor.cursor_col = 7;
  host::Screen moved_cursor = shown_cursor;
  moved_cursor.cursor_col = 8;
  host::Screen drawn_under_cursor = shown_cursor;
  drawn_under_cursor.At(1, 1).ch = 'q';
  host::Screen last_column = blank;
  last_column.At(1, 80).ch = 'e';
  last_column.At(2, 1).ch = 'f';
  struct Case {
    const char* name;
    const host::Screen* old;
    const host::Screen* now;
    std::string bytes;
  };
  const Case cases[] = {
      {"unchanged screen", &blank, &blank, ""},
      {"one changed cell", &blank, &one_cell, "\x1b[3;5H" + grey + "x"},
      {"a colour run shares one SGR", &blank, &colour_run, "\x1b[2;10H" + red_on_blue + "abc"},
      {"adjacent cells need no move", &blank, &two_runs, "\x1b[3;5H" + grey + "xy\x1b[3;9Hz"},
      {"a cell back to blank", &one_cell, &blank, "\x1b[3;5H" + grey + " "},
      {"cursor shown", &blank, &shown_cursor, "\x1b[4;7H\x1b[?25h"},
      {"cursor hidden", &shown_cursor, &blank, "\x1b[?25l"},
      {"cursor moved", &shown_cursor, &moved_cursor, "\x1b[4;8H"},
      {"drawing puts a shown cursor back", &shown_cursor, &drawn_under_cursor,
       "\x1b[1;1H" + grey + "q\x1b[4;7H"},
      {"after column 80 the next row is reached by a move", &blank, &last_column,
       "\x1b[1;80H" + grey + "e\x1b[2;1Hf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::ScreenDiff(c.old, *c.now, host::ColorMode::k16), c.bytes) << c.name;
  }
  // Without a known old screen: a clear, then every cell in one run, the cursor hidden.
  const std::string full = host::ScreenDiff(nullptr, one_cell, host::ColorMode::k16);
  EXPECT_TRUE(full.starts_with("\x1b[0m\x1b[H\x1b[2J\x1b[1;1H" + grey)) << full;
  EXPECT_TRUE(full.ends_with("\x1b[?25l"));
  EXPECT_EQ(std::count(full.begin(), full.end(), '\x1b'), 3 + 25 + 1 + 1);  // a move per row
  EXPECT_NE(full.find("    x"), std::string::npos);
}

// A made-up terminal whose strings show what they are, to follow in the bytes.
host::TerminalStrings MarkedStrings() {
  host::TerminalStrings s;
  s.move = [](int r, int c) { return "<" + std::to_string(r) + "," + std::to_string(c) + ">"; };
  s.clear = "<clear>";
  s.civis = "<civis>";
  s.cnorm = "<cnorm>";
  s.sgr0 = "<sgr0>";
  s.bold = "<bold>";
  s.blink = "<blink>";
  s.reverse = "<rev>";
  s.underline = "<smul>";
  for (int i = 0; i < 16; ++i) s.foreground[i] = "<fg" + std::to_string(i) + ">";
  for (int i = 0; i < 8; ++i) s.background[i] = "<bg" + std::to_string(i) + ">";
  s.smacs = "<smacs>";
  s.rmacs = "<rmacs>";
  s.enacs = "<enacs>";
  s.acsc = "qQxXlLaA";  // lines and a shade; no solid block
  return s;
}

TEST(ScreenDiff, TheTerminalsOwnStrings) {
  const host::TerminalStrings strings = MarkedStrings();
  const host::TerminalOutput utf8(strings, host::ColorMode::k16, true);
  const host::TerminalOutput ascii(strings, host::ColorMode::k16, false);
  const host::TerminalOutput eight(strings, host::ColorMode::k8, false);
  const host::TerminalOutput mono(strings, host::ColorMode::kMono, false);
  const host::Screen blank;
  host::Screen box = blank;
  // A corner, two lines, then text in the same colours, a line in others, an accent, a block.
  const std::uint8_t cells[] = {0xC9, 0xCD, 0xC4, 'a', 0xB3, 0x82, 0xDB, 0xB1};
  const std::uint8_t attrs[] = {0x1E, 0x1E, 0x1E, 0x1E, 0x97, 0x97, 0x97, 0x97};
  for (int i = 0; i < 8; ++i) box.At(2, 3 + i) = {cells[i], attrs[i]};
  host::Screen cursor = box;
  cursor.cursor_visible = true;
  cursor.cursor_row = 5;
  cursor.cursor_col = 6;
  struct Case {
    const char* name;
    const host::TerminalOutput& output;
    const host::Screen& old;
    const host::Screen& now;
    std::string bytes;
  };
  const Case cases[] = {
      {"UTF-8", utf8, blank, box,
       "<2,3><sgr0><fg11><bg4>\u2554\u2550\u2500a<sgr0><blink><fg7><bg4>\u2502\u00e9\u2588"
       "\u2592"},
      // Yellow is bright brown, ANSI 3 made bright; DOS blue 1 is ANSI 4.
      {"alternate set", ascii, blank, box,
       "<2,3><sgr0><fg11><bg4><smacs>LQQ<rmacs>a<sgr0><blink><fg7><bg4><smacs>X<rmacs>e#"
       "<smacs>A<rmacs>"},
      {"8 colours", eight, blank, box,
       "<2,3><sgr0><bold><fg3><bg4><smacs>LQQ<rmacs>a<sgr0><blink><fg7><bg4><smacs>X<rmacs>e#"
       "<smacs>A<rmacs>"},
      // Blinking on blue: reverse; yellow on blue: bold and underlined.
      {"monochrome", mono, blank, box,
       "<2,3><sgr0><bold><smul><smacs>LQQ<rmacs>a<sgr0><blink><rev><smacs>X<rmacs>e#"
       "<smacs>A<rmacs>"},
      {"cursor shown", ascii, box, cursor, "<5,6><cnorm>"},
      {"cursor hidden", ascii, cursor, box, "<civis>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::ScreenDiff(&c.old, c.now, c.output), c.bytes) << c.name;
  }
  EXPECT_TRUE(host::ScreenDiff(nullptr, blank, ascii).starts_with("<sgr0><rmacs><clear><1,1>"));
  EXPECT_EQ(ascii.start, "<enacs><civis>");
  EXPECT_EQ(utf8.start, "<civis>");
  EXPECT_EQ(ascii.restore, "<sgr0><rmacs><cnorm><25,1>\r\n");
  EXPECT_EQ(utf8.restore, "<sgr0><cnorm><25,1>\r\n");
}

// A terminal emulator fed a diff's bytes, to see what a real terminal would show.
class Terminal {
 public:
  explicit Terminal(bool utf8) : vt_(vterm_new(host::kRows, host::kColumns)) {
    vterm_set_utf8(vt_, utf8 ? 1 : 0);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~Terminal() { vterm_free(vt_); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  void Feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
  VTermScreenCell At(int row, int col) const {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
    return cell;
  }
  VTermPos Cursor() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }

 private:
  VTerm* vt_;
  VTermScreen* screen_;
};

// The VT100 alternate set's line and block shapes, by key, as a terminal draws them.
char32_t AlternateShape(char key) {
  switch (key) {
    case 'a':
      return U'\u2592';
    case 'j':
      return U'\u2518';
    case 'k':
      return U'\u2510';
    case 'l':
      return U'\u250C';
    case 'm':
      return U'\u2514';
    case 'n':
      return U'\u253C';
    case 'q':
      return U'\u2500';
    case 't':
      return U'\u251C';
    case 'u':
      return U'\u2524';
    case 'v':
      return U'\u2534';
    case 'w':
      return U'\u252C';
    case 'x':
      return U'\u2502';
    default:
      return 0;
  }
}

// What the terminal should show for a byte: its glyph where the locale is UTF-8; otherwise
// the alternate set's shape where the ANSI strings' set has one, else the ASCII stand-in.
char32_t ShownFor(std::uint8_t byte, bool utf8) {
  if (utf8) return host::Cp437Table()[byte];
  const char32_t shape = AlternateShape(host::Cp437AlternateKey()[byte]);
  return shape != 0 ? shape : static_cast<char32_t>(host::Cp437Ascii()[byte]);
}

int IndexOf(const VTermColor& color) {
  return VTERM_COLOR_IS_INDEXED(&color) ? color.indexed.idx : -1;
}

// How a terminal should show attribute `attr` in `mode`: ANSI colour indexes (-1 for the
// terminal's default) and the four properties.
struct Look {
  int fg, bg;
  bool bold, blink, reverse, underline;
  bool operator==(const Look&) const = default;
};

Look LookFor(std::uint8_t attr, host::ColorMode mode) {
  const bool blink = (attr & 0x80) != 0;
  const int bg = host::AnsiIndex((attr >> 4) & 7);
  switch (mode) {
    case host::ColorMode::k16:  // bright foregrounds are ANSI 8 to 15
      return {host::AnsiIndex(attr & 7) + (attr & 8), bg, false, blink, false, false};
    case host::ColorMode::k8:  // bright foregrounds are bold
      return {host::AnsiIndex(attr & 7), bg, (attr & 8) != 0, blink, false, false};
    case host::ColorMode::kMono: {
      const host::MonoLook mono = host::MonoFor(attr);
      return {-1, -1, mono.bold, mono.blink, mono.reverse, mono.underline};
    }
  }
  return {};
}

Look LookOf(const VTermScreenCell& cell) {
  return {IndexOf(cell.fg),      IndexOf(cell.bg),        cell.attrs.bold != 0,
          cell.attrs.blink != 0, cell.attrs.reverse != 0, cell.attrs.underline != 0};
}

// Whether the terminal shows `want`; the first cell that differs otherwise.
::testing::AssertionResult Shows(const Terminal& terminal, const host::Screen& want, bool utf8,
                                 host::ColorMode mode) {
  for (int row = 1; row <= host::kRows; ++row) {
    for (int col = 1; col <= host::kColumns; ++col) {
      const host::Cell cell = want.At(row, col);
      const VTermScreenCell got = terminal.At(row, col);
      const char32_t ch = got.chars[0] == 0 ? U' ' : static_cast<char32_t>(got.chars[0]);
      const Look look = LookOf(got);
      if (ch != ShownFor(cell.ch, utf8) || !(look == LookFor(cell.attr, mode))) {
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(ch));
        return ::testing::AssertionFailure()
               << "row " << row << " column " << col << ": byte " << int(cell.ch) << " attribute "
               << int(cell.attr) << " shows " << code << " fg " << look.fg << " bg " << look.bg
               << " bold " << look.bold << " blink " << look.blink << " reverse " << look.reverse
               << " underline " << look.underline;
      }
    }
  }
  if (want.cursor_visible) {
    const VTermPos pos = terminal.Cursor();
    if (pos.row != want.cursor_row - 1 || pos.col != want.cursor_col - 1) {
      return ::testing::AssertionFailure() << "cursor at " << pos.row + 1 << "," << pos.col + 1;
    }
  }
  return ::testing::AssertionSuccess();
}

// Whatever a terminal shows, the diff to another screen makes it show exactly that screen:
// random screens one after another, each drawn over the last, on both character paths and
// in each colour mode.
TEST(ScreenDiff, RandomScreensRoundTripThroughATerminal) {
  struct Case {
    const char* name;
    bool utf8;
    host::ColorMode mode;
    std::uint32_t seed;
  };
  const Case cases[] = {{"UTF-8 glyphs", true, host::ColorMode::k16, 1},
                        {"ASCII and the alternate set", false, host::ColorMode::k16, 2},
                        {"8 colours", true, host::ColorMode::k8, 3},
                        {"monochrome", false, host::ColorMode::kMono, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const host::TerminalOutput output(host::AnsiStrings(), c.mode, c.utf8);
    std::mt19937 random(c.seed);
    auto pick = [&](int low, int high) {
      return std::uniform_int_distribution<int>(low, high)(random);
    };
    // A few attributes, so that runs share one; sometimes any of the 256.
    const std::uint8_t common[] = {0x07, 0x1E, 0x31, 0x97, 0x4F};
    auto random_cell = [&]() -> host::Cell {
      const int attr = pick(0, 3) == 0 ? pick(0, 255) : common[pick(0, 4)];
      // Line and block glyphs often, to switch the alternate set on and off.
      const int ch = pick(0, 1) == 0 ? pick(0xB0, 0xDF) : pick(0, 255);
      return {static_cast<std::uint8_t>(ch), static_cast<std::uint8_t>(attr)};
    };
    Terminal terminal(c.utf8);
    host::Screen shown;
    for (auto& cell : shown.cells) cell = random_cell();
    terminal.Feed(output.start + host::ScreenDiff(nullptr, shown, output));
    ASSERT_TRUE(Shows(terminal, shown, c.utf8, c.mode)) << "the first, whole screen";
    for (int trial = 0; trial < 200; ++trial) {
      host::Screen next = shown;
      // Changes from a cell or two to a run across rows to the whole screen.
      const int changes = std::array{1, 2, 30, 400, 2000}[pick(0, 4)];
      const int start = pick(0, host::kRows * host::kColumns - 1);
      const bool run = pick(0, 1) == 0;
      for (int k = 0; k < changes; ++k) {
        const int at = run ? (start + k) % (host::kRows * host::kColumns)
                           : pick(0, host::kRows * host::kColumns - 1);
        next.cells[at] = random_cell();
      }
      next.cursor_visible = pick(0, 1) == 0;
      next.cursor_row = pick(1, host::kRows);
      next.cursor_col = pick(1, host::kColumns);
      terminal.Feed(host::ScreenDiff(&shown, next, output));
      ASSERT_TRUE(Shows(terminal, next, c.utf8, c.mode)) << "trial " << trial;
      shown = next;
    }
  }
}

}  // namespace
}  // namespace zuntest
