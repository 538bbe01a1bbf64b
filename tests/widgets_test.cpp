// Sound cues, the marquee, the line-input field and the menu, on the scripted host.
#include <gtest/gtest.h>

#include "app/shell.h"
#include "console/console.h"
#include "console/sound.h"
#include "console/text.h"
#include "tests/test_support.h"
#include "ui/lineinput.h"
#include "ui/menu.h"
#include "ui/scrolltext.h"

namespace zuntest {
namespace {

// Keeps the tones in the order they were played, so comparing the result with a list checks the
// sequence as well as the pitches.
std::vector<int> Frequencies(const std::vector<host::ToneEvent>& tones) {
  std::vector<int> out;
  for (const auto& t : tones) out.push_back(t.freq_hz);
  return out;
}

class SoundTest : public HostTest {};

// Cue 0 plays ten tones falling in steps of 35 Hz, from 2965 to 2650, and cue 1 plays the same ten
// backwards. The other cues tried, 2 and -1, ring the bell once and play no tone.
TEST_F(SoundTest, SweepsBellAndSilence) {
  const std::vector<int> falling = {2965, 2930, 2895, 2860, 2825, 2790, 2755, 2720, 2685, 2650};
  const std::vector<int> rising(falling.rbegin(), falling.rend());
  struct Case {
    std::int16_t sound_on, cue;
    std::vector<int> tones;
    std::size_t bells;
  };
  // SoundOn counts as on for 5 as well as for 1. At 0 it silences the bell too, not just the
  // sweeps.
  const Case cases[] = {
      {1, 0, falling, 0}, {1, 1, rising, 0}, {1, 2, {}, 1}, {1, -1, {}, 1},
      {5, 0, falling, 0}, {0, 0, {}, 0},     {0, 1, {}, 0}, {0, 2, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "SoundOn " << c.sound_on << " cue " << c.cue);
    // The counts below are exact, so each case needs a machine that has heard nothing from the
    // case before it.
    host::ScriptedHost& fresh = FreshMachine();
    console::SoundOn = c.sound_on;
    // The caller's own variable, which the cue must leave as it was.
    std::int16_t cue = c.cue;
    console::SoundCue(cue);
    EXPECT_EQ(cue, c.cue);
    EXPECT_EQ(Frequencies(fresh.Tones()), c.tones);
    EXPECT_EQ(fresh.Bells().size(), c.bells);
    // Each tone lasts 0.1 / 18.2 s, about 5.5 ms, so a sweep of ten takes about 55 ms.
    for (const auto& tone : fresh.Tones()) EXPECT_NEAR(tone.duration_s, 0.1 / 18.2, 1e-9);
  }
}

// Two cues in a row must give one unbroken run of 20 tones. The clock then stands at the start of
// the last tone, 19 tone lengths (about 104 ms) after the first began, because the call does not
// wait for the tone it has just started.
TEST_F(SoundTest, TonesFollowBackToBackAndTheCallReturnsWhileTheLastSounds) {
  console::SoundOn = 1;
  const std::int16_t cue = 0;
  console::SoundCue(cue);
  console::SoundCue(cue);
  const auto& tones = machine->Tones();
  ASSERT_EQ(tones.size(), 20u);
  for (std::size_t i = 1; i < tones.size(); ++i) {
    EXPECT_NEAR(tones[i].start_s, tones[i - 1].start_s + tones[i - 1].duration_s, 1e-9);
  }
  EXPECT_NEAR(machine->Now(), tones.back().start_s, 1e-9);
}

class ScrollTextTest : public HostTest {};

TEST_F(ScrollTextTest, AbcInWidthFive) {
  std::vector<std::string> windows;
  // The handler runs at each wait of the program, so it records one window per step, as it stands
  // on the screen at that moment.
  machine->on_wait = [&windows](const host::ScriptedHost& h) {
    std::string w = h.Text(3, 10, 5);
    for (char& c : w) c = c == ' ' ? '_' : c;
    windows.push_back(w);
  };
  machine->AddKey(0.65, "q");  // during the seventh step
  std::string text = "ABC";
  ui::ScrollText(text, 3, 10, 5);
  // The string is both input and output: it goes in as the text to scroll and comes back as the
  // key that ended the scrolling.
  EXPECT_EQ(text, "q");
  const std::vector<std::string> want = {"ABC__", "BC___", "C___A", "___AB",
                                         "__ABC", "_ABC_", "ABC__"};
  EXPECT_EQ(windows, want);
  EXPECT_EQ(Text(3, 10, 5), "     ");
  EXPECT_NEAR(machine->Now(), 0.65, 1e-9);  // the key cuts its step short
}

// The 198 characters and two blanks make a ring of 200. Window 158 is the last one full of text
// (158 + 40 = 198). Window 161 holds the last 37 characters, both blanks and the first "A" again.
TEST_F(ScrollTextTest, LongTextCyclesEvery200Steps) {
  std::string text;
  for (int i = 0; i < 198; ++i) text += static_cast<char>('A' + i % 26);
  // ScrollText overwrites its argument with the key, so the expected windows have to be cut from a
  // copy.
  const std::string original = text;
  std::vector<std::string> windows;
  machine->on_wait = [&windows](const host::ScriptedHost& h) {
    windows.push_back(h.Text(20, 18, 40));
  };
  // At 0.1 s a step, window 400 appears at 40.0 s. The key comes half a step later, which leaves
  // the 401 windows that the assertion asks for before index 400 is read.
  machine->AddKey(40.05, "x");
  ui::ScrollText(text, 20, 18, 40);
  ASSERT_GE(windows.size(), 401u);
  EXPECT_EQ(windows[0], original.substr(0, 40));
  EXPECT_EQ(windows[200], windows[0]);
  EXPECT_EQ(windows[400], windows[0]);
  EXPECT_NE(windows[199], windows[0]);
  EXPECT_EQ(windows[158], original.substr(158, 40));
  EXPECT_EQ(windows[159], original.substr(159, 39) + " ");
  EXPECT_EQ(windows[160], original.substr(160, 38) + "  ");
  EXPECT_EQ(windows[161], original.substr(161, 37) + "  A");
}

TEST_F(ScrollTextTest, EmptyTextWaitingKeyAndExtendedKey) {
  std::vector<std::string> windows;
  machine->on_wait = [&windows](const host::ScriptedHost& h) {
    windows.push_back(h.Text(5, 1, 8));
  };
  machine->AddKey(0.0, kLeft);
  // Ten characters are laid under a window of eight. The last two must survive, which shows that
  // the blanking stops at the window's edge.
  console::Locate(5, 1);
  console::Write("xxxxxxxxxx");
  std::string text;
  ui::ScrollText(text, 5, 1, 8);
  // An extended key comes back as two bytes, the first of them NUL. The explicit length is needed
  // because a string built from the bare literal would end at that NUL and be empty.
  EXPECT_EQ(text, std::string("\0K", 2));
  ASSERT_EQ(windows.size(), 1u);  // a key already waiting ends it after one step
  EXPECT_EQ(windows[0], "        ");
  EXPECT_EQ(Text(5, 1, 10), "        xx");
  EXPECT_EQ(machine->Now(), 0.0);  // shown, then answered at once
}

TEST_F(ScrollTextTest, RefusedParametersPrintNothingAndReadNoKey) {
  struct Case {
    std::int16_t row, col, width;
    const char* message;  // nullptr: accepted
  };
  // The last column used is col + width - 1 and may be at most 80: 79 with width 2 just fits, 2
  // with width 80 does not. Column 80 is refused even for width 1. The case 30, 50, 40 breaks both
  // the row and the width rule and gets the width message, so the width is checked first.
  const Case cases[] = {
      {1, 1, 80, nullptr},
      {1, 2, 80, "ERROR - ScrollText routine found 3rd parameter too big considering 2nd!"},
      {30, 50, 40, "ERROR - ScrollText routine found 3rd parameter too big considering 2nd!"},
      {26, 1, 5, "ERROR - ScrollText routine found 1st parameter past 25 lines!"},
      {0, 1, 5, "ERROR - ScrollText routine found 1st parameter less than 1!"},
      {3, 0, 5, "ERROR - ScrollText routine found 2nd parameter less than 1!"},
      {3, 80, 1, "ERROR - ScrollText routine found 2nd parameter greater than 79!"},
      {3, 79, 2, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.row << "," << c.col << "," << c.width);
    host::ScriptedHost& fresh = FreshMachine();
    // The waiting key tells the two outcomes apart: an accepted call takes it and returns it, a
    // refused call leaves it in the queue and puts the message in the string instead.
    fresh.AddKey(0.0, "k");
    std::string text = "TEXT";
    ui::ScrollText(text, c.row, c.col, c.width);
    if (c.message == nullptr) {
      EXPECT_EQ(text, "k");
      EXPECT_FALSE(fresh.KeysLeft());
    } else {
      EXPECT_EQ(text, c.message);
      EXPECT_TRUE(fresh.KeysLeft());
      EXPECT_EQ(fresh.Now(), 0.0);
      EXPECT_EQ(fresh.Presents(), 0);
    }
  }
}

class LineInputTest : public HostTest {
 protected:
  // Runs one edit on the test's own machine, so several calls can follow each other in one test.
  // The keys must end with Enter, which is what makes LineInput return; EditingTable adds it by
  // itself, this helper does not.
  std::string Edit(std::string text, std::int16_t max, std::initializer_list<host::Key> keys,
                   int row = 5, int col = 10) {
    console::Locate(row, col);
    Keys(keys);
    ui::LineInput(text, max);
    return text;
  }
};

TEST_F(LineInputTest, EditingTable) {
  const std::string path(userfile::kDefaultUserPath);
  struct Case {
    const char* name;
    std::string text;
    std::int16_t max;
    std::vector<host::Key> keys;  // Enter is added
    std::string want;
    int refusals;
  };
  // A typed character is refused when it would make the text longer than `max`. With max 1, "Y"
  // fills the field, "X" is refused, Left goes back to position 1 and "N" overwrites the "Y". In
  // insert mode a full text refuses a character at any position, as "x", "y" and "z" show.
  const Case cases[] = {
      {"Enter first keeps the text", "abc", 5, {}, "abc", 0},
      {"Y, a refused second character, Left and N", "", 1, {"Y", "X", kLeft, "N"}, "N", 1},
      {"overwrite changes only the drive letter", path, 40, {"D"}, "D" + path.substr(1), 0},
      {"insert mode refuses everything on a full text",
       "abc",
       3,
       {kIns, "x", kRight, "y", kRight, kRight, "z"},
       "abc",
       3},
      {"insert in the middle", "abc", 5, {kRight, kIns, "x"}, "axbc", 0},
      {"Del removes under the mark", "abcd", 6, {kRight, kDel, kDel}, "ad", 0},
      {"Del after the last character does nothing", "ab", 6, {kRight, kRight, kDel}, "ab", 0},
      {"Backspace at the end", "abc", 5, {kRight, kRight, kRight, "\b"}, "ab", 0},
      {"Backspace in the middle", "abcd", 5, {kRight, kRight, "\b"}, "acd", 0},
      {"Backspace at position 1", "abc", 5, {"\b"}, "abc", 0},
      {"Ins twice is overwrite again", "abc", 5, {kIns, kIns, "x"}, "xbc", 0},
      {"Home, End, Up, Down and F1 are inert",
       "abc",
       5,
       {kHome, kEnd, kUp, kDown, kF1, kPgUp, "x"},
       "xbc",
       0},
      {"Esc is stored and counts", "", 3, {"\x1b", "\x1b", "\x1b", "d"}, "\x1b\x1b\x1b", 1},
      {"blanks are kept", "", 5, {" ", "a", " "}, " a ", 0},
      {"Right stops after the last character", "ab", 5, {kRight, kRight, kRight, "c"}, "abc", 0},
      {"Left stops at position 1", "ab", 5, {kLeft, "x"}, "xb", 0},
      {"overwrite appends at the end", "ab", 4, {kRight, kRight, "c", "d", "e"}, "abcd", 1},
      {"after Backspace at the end the field takes more",
       "abc",
       3,
       {kRight, kRight, kRight, "\b", "z"},
       "abz",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::ScriptedHost& fresh = FreshMachine();
    // Refusals are counted by their sound, so it has to be on. Each refused key plays one sweep of
    // ten tones, and three refusals must leave exactly 30.
    console::SoundOn = 1;
    for (const host::Key& key : c.keys) fresh.AddKey(0, key);
    fresh.AddKey(0, "\r");
    std::string text = c.text;
    console::Locate(5, 10);
    ui::LineInput(text, c.max);
    EXPECT_EQ(text, c.want);
    EXPECT_EQ(fresh.Tones().size(), static_cast<std::size_t>(10 * c.refusals));
    EXPECT_FALSE(fresh.KeysLeft());
  }
}

TEST_F(LineInputTest, ColoursOfTheMarkTheFieldAndTheExit) {
  console::SetColor(14, 0);
  console::Locate(5, 10);
  // One frame is recorded before each key is read: frames[0] is the field at entry and frames[n]
  // the field after n keys. Six cells are taken for a field of five, so the last one shows that
  // nothing is painted past its end.
  std::vector<std::vector<std::uint8_t>> frames;
  machine->on_wait = [&frames](const host::ScriptedHost& h) {
    frames.push_back(h.AttrRow(5, 10, 6));
  };
  // Right twice to the end, type c, Backspace, Left: the cell after "ab" is given back.
  Keys({kRight, kRight, "c", "\b", kLeft, "\r"});
  std::string text = "ab";
  ui::LineInput(text, 5);
  EXPECT_EQ(text, "ab");
  ASSERT_GE(frames.size(), 6u);
  // At entry: mark on "a", "b" in the caller's colour, empty cells caller fg on blue.
  EXPECT_EQ(frames[0], (std::vector<std::uint8_t>{0xC7, 0x0E, 0x1E, 0x1E, 0x1E, 0x07}));
  // The mark after the text, on an empty cell; cells it left are light grey on black.
  EXPECT_EQ(frames[2], (std::vector<std::uint8_t>{0x07, 0x07, 0xC7, 0x1E, 0x1E, 0x07}));
  // After Left the empty cell is blue again in light grey.
  EXPECT_EQ(frames[5], (std::vector<std::uint8_t>{0x07, 0xC7, 0x17, 0x17, 0x1E, 0x07}));
  // The exit redraw: the whole field light grey on black; WAIT blinking at (25, 75).
  EXPECT_EQ(machine->AttrRow(5, 10, 5), std::vector<std::uint8_t>(5, 0x07));
  EXPECT_EQ(Text(5, 10, 5), "ab   ");
  EXPECT_EQ(Text(25, 75, 4), "WAIT");
  EXPECT_EQ(machine->AttrRow(25, 75, 4), std::vector<std::uint8_t>(4, 0x87));
  // The cursor returns to the start of the field, but the caller's colour 14 does not come back:
  // the call leaves 7 on 0. Code that prints after it has to set its own colour.
  EXPECT_EQ(console::CursorRow(), 5);
  EXPECT_EQ(console::CursorColumn(), 10);
  EXPECT_EQ(console::Foreground(), 7);
  EXPECT_EQ(console::Background(), 0);
}

TEST_F(LineInputTest, WaitIndicatorIsBlankWhileTyping) {
  console::Locate(25, 75);
  console::Write("WAIT");
  std::string while_typing;
  machine->on_wait = [&while_typing](const host::ScriptedHost& h) {
    if (while_typing.empty()) while_typing = h.Text(25, 75, 4);
  };
  Edit("", 3, {"\r"});
  EXPECT_EQ(while_typing, "    ");
}

// The field covers columns 40 to 79, so the mark after a full text stands in column 80. End does
// nothing and 40 Rights bring it there, which makes wait 42 the first to show it. The 41st Right
// must not move it, and row 2 must stay blank.
TEST_F(LineInputTest, MarkAtColumn80StaysOnItsRow) {
  const std::string full(40, 'q');
  std::vector<std::uint8_t> mark_cells;
  int waits = 0;
  machine->on_wait = [&](const host::ScriptedHost& h) {
    if (++waits == 42) mark_cells = h.AttrRow(1, 79, 2);
  };
  console::Locate(1, 40);
  Keys({kEnd});
  for (int i = 0; i < 41; ++i) machine->AddKey(0, kRight);
  Keys({"\r"});
  std::string text = full;
  ui::LineInput(text, 40);
  EXPECT_EQ(mark_cells, (std::vector<std::uint8_t>{0x07, 0xC7}));
  EXPECT_EQ(text, full);
  EXPECT_EQ(Text(1, 40, 40), full);
  EXPECT_EQ(Row(2), std::string(80, ' '));
}

// Ins in the first call must not carry over. If insert mode lasted, the second call would give
// "xabc".
TEST_F(LineInputTest, EachCallStartsInOverwriteMode) {
  EXPECT_EQ(Edit("abc", 5, {kIns, "\r"}), "abc");
  EXPECT_EQ(Edit("abc", 5, {"x", "\r"}), "xbc");
}

class MenuTest : public HostTest {
 protected:
  // Tests change the global menu (its title, a name, hot key positions), so it is filled afresh
  // before each one and drawn on a cleared screen.
  void SetUp() override {
    HostTest::SetUp();
    app::FillMenu();
    console::ClearScreen();
    ui::DrawMenu(app::Menu, app::MenuItems);
  }
  // The item under the bar: the row whose name cells at column 15 are in the bar colours.
  int BarRow() {
    // Items 1 to 5 stand on rows 9 to 13. The search stops at the first row in bar colours, so a
    // result of 5 also proves that no row above still shows the bar; 0 means there is no bar.
    for (int row = 9; row <= 13; ++row) {
      if (machine->AttrRow(row, 15, 1)[0] == 0x1B) return row - 8;
    }
    return 0;
  }
  // `choice` carries the start item in and the picked hot key out. `start_item` must point to 0 on
  // entry: the handler fills it at the first wait that shows a bar and then leaves it alone, so
  // later moves do not change it.
  std::string Pick(std::string choice, std::initializer_list<host::Key> keys,
                   int* start_item = nullptr) {
    Keys(keys);
    machine->on_wait = [this, start_item](const host::ScriptedHost&) {
      if (start_item != nullptr && *start_item == 0) *start_item = BarRow();
    };
    ui::RunMenu(app::Menu, app::MenuItems, choice);
    return choice;
  }
};

TEST_F(MenuTest, DrawnMenuRowsAndColours) {
  EXPECT_EQ(Text(6, 1, 42), "               ┌─────────────────────────┐");
  EXPECT_EQ(Text(7, 1, 42), "               │ ZUN GLOBAL COLOR EDITOR │");
  EXPECT_EQ(Text(8, 1, 46), "           ┌───┴─────────────────────────┴───┐");
  EXPECT_EQ(Text(9, 1, 46), "           │  LOAD FILE                      │");
  EXPECT_EQ(Text(14, 1, 46), "           └─────────────────────────────────┘");
  EXPECT_EQ(machine->AttrRow(9, 12, 4), (std::vector<std::uint8_t>{0x31, 0x31, 0x31, 0x3F}));
  EXPECT_EQ(machine->AttrRow(7, 18, 1)[0], 0x3F);
  EXPECT_EQ(console::Foreground(), 7);
  EXPECT_EQ(console::Background(), 0);
}

TEST_F(MenuTest, StartItemFollowsTheChoice) {
  // Only an exact match of a hot key sets the start. An empty choice, an unknown letter and the
  // lower-case "l" all start on the last item.
  const std::pair<std::string, int> cases[] = {{"L", 1}, {"W", 2}, {"", 5},
                                               {"X", 5}, {"U", 5}, {"l", 5}};
  for (const auto& [choice, item] : cases) {
    SCOPED_TRACE("choice '" + choice + "'");
    // The item picked in the round before keeps its bar colours. Without a redraw BarRow could
    // find that old bar instead of the new one.
    ui::DrawMenu(app::Menu, app::MenuItems);
    int start = 0;
    EXPECT_EQ(Pick(choice, {"\r"}, &start), app::MenuItems[item].HotKey);
    EXPECT_EQ(start, item);
  }
}

TEST_F(MenuTest, KeysTable) {
  struct Case {
    const char* name;
    std::vector<host::Key> keys;
    std::string want;
    int refusals;
    int picks;
  };
  // From item 1, Up wraps to 5 and Down wraps back to 1. In the last row eight keys are refused
  // before "e" picks, which gives 10 * (8 + 1) = 90 tones. The arrow rows allow only the ten of
  // the pick, so moving the bar is silent.
  const Case cases[] = {
      {"lower-case hot key", {"w"}, "W", 0, 1},
      {"Enter at once", {"\r"}, "L", 0, 1},
      {"Down then Enter", {kDown, "\r"}, "W", 0, 1},
      {"Up on the first wraps to the last", {kUp, "\r"}, "U", 0, 1},
      {"Down on the last wraps to the first", {kUp, kDown, "\r"}, "L", 0, 1},
      {"refused keys", {"\x1b", "\t", "7", kLeft, kRight, kHome, kF1, "z", "e"}, "E", 8, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::ScriptedHost& fresh = FreshMachine();
    console::SoundOn = 1;
    for (const host::Key& key : c.keys) fresh.AddKey(0, key);
    std::string choice = "L";
    ui::RunMenu(app::Menu, app::MenuItems, choice);
    EXPECT_EQ(choice, c.want);
    EXPECT_EQ(ErrorSweeps(fresh.Tones()), c.refusals);
    EXPECT_EQ(fresh.Tones().size(), static_cast<std::size_t>(10 * (c.refusals + c.picks)));
    ASSERT_FALSE(fresh.Tones().empty());
    EXPECT_EQ(fresh.Tones().back().freq_hz, 2965);  // the rising sweep of the pick ends high
    EXPECT_EQ(fresh.Text(25, 75, 4), "WAIT");
  }
}

TEST_F(MenuTest, ThePickedItemKeepsTheBarAndTheHelpLineIsLeftBlank) {
  EXPECT_EQ(Pick("L", {"u"}), "U");
  EXPECT_EQ(BarRow(), 5);
  EXPECT_EQ(Text(14, 13, 33), std::string(33, ' '));
  EXPECT_EQ(machine->AttrRow(14, 13, 1)[0], 0x1B);
  EXPECT_EQ(machine->AttrRow(9, 15, 1)[0], 0x3F);  // hot key of LOAD FILE redrawn
}

// The help text is longer than the 33 columns inside the border. Its first window is therefore cut
// in the middle of a word.
TEST_F(MenuTest, HelpScrollsInTheBottomBorder) {
  std::string first_window;
  machine->on_wait = [&first_window](const host::ScriptedHost& h) {
    if (first_window.empty()) first_window = h.Text(14, 13, 33);
  };
  Keys({"\r"});
  std::string choice = "W";
  ui::RunMenu(app::Menu, app::MenuItems, choice);
  EXPECT_EQ(first_window, "Specify a range of users to chang");
}

// An item whose hot key position is 0 has no hot key: the arrows pass over it, but a pass
// stops at the end of the list, even on such an item.
TEST_F(MenuTest, ItemsWithoutAHotKeyTable) {
  struct Case {
    const char* name;
    std::vector<int> without;  // items whose HotKeyPos is 0
    std::string choice;
    std::vector<host::Key> keys;
    std::string want;
  };
  // Enter still returns the letter of an item without a hot key, as "U" and "L" in the last two
  // rows show. Only typing that letter no longer picks it.
  const Case cases[] = {
      {"Down passes over it", {3}, "W", {kDown, "\r"}, "E"},
      {"Up passes over it", {3}, "E", {kUp, "\r"}, "W"},
      {"its letter is no hot key", {3}, "L", {"c", "\r"}, "L"},
      {"Down stops on the last item, which has none", {5}, "E", {kDown, "\r"}, "U"},
      {"Up stops on the first item, which has none", {5, 1}, "W", {kUp, "\r"}, "L"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the hot key positions that the row before set to 0. It must come ahead of the loop
    // that clears this row's own.
    app::FillMenu();
    console::ClearScreen();
    ui::DrawMenu(app::Menu, app::MenuItems);
    for (int item : c.without) app::MenuItems[item].HotKeyPos = 0;
    for (const host::Key& key : c.keys) machine->AddKey(0, key);
    std::string choice = c.choice;
    ui::RunMenu(app::Menu, app::MenuItems, choice);
    EXPECT_EQ(choice, c.want);
  }
}

TEST_F(MenuTest, DrawFrameAndTitleEdgeCases) {
  console::ClearScreen();
  ui::DrawFrame(1, 1, 3, 4);
  EXPECT_EQ(Text(1, 1, 4), "┌──┐");
  EXPECT_EQ(Text(2, 1, 4), "│  │");
  EXPECT_EQ(Text(3, 1, 4), "└──┘");
  EXPECT_EQ(console::CursorRow(), 4);
  EXPECT_EQ(console::CursorColumn(), 1);

  console::ClearScreen();
  // A title of nothing but blanks draws no title box: row 7 stays empty and the menu's top border
  // has no joints. A name that starts with a blank gets no bright letter, so both its cells are
  // 0x31.
  app::Menu.Title = std::string(30, ' ');
  app::MenuItems[2].Name = console::FixedField(" WHO", 40);
  ui::DrawMenu(app::Menu, app::MenuItems);
  EXPECT_EQ(Row(7), std::string(80, ' '));
  EXPECT_EQ(Text(8, 1, 46), "           ┌─────────────────────────────────┐");
  EXPECT_EQ(Text(10, 15, 5), " WHO ");
  EXPECT_EQ(machine->AttrRow(10, 15, 2), (std::vector<std::uint8_t>{0x31, 0x31}));
}

}  // namespace
}  // namespace zuntest
