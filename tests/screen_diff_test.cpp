// The bytes that take a terminal from one screen to the next.
#include "host/screen_diff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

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
  for (int r = 1; r <= host::kRows; ++r) {
    for (int c = 1; c <= host::kColumns; ++c) {
      s.moves.push_back("<" + std::to_string(r) + "," + std::to_string(c) + ">");
    }
  }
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

}  // namespace
}  // namespace zuntest
