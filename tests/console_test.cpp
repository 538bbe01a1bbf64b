#include "console/console.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>

#include "console/dos.h"
#include "tests/test_support.h"

namespace zuntest {
namespace {

// What a run of writes leaves: the cells, the position and the bells rung.
struct WriteOutcome {
  std::array<host::Cell, host::kRows * host::kColumns> cells;
  int row, col;
  std::size_t bells;
  bool operator==(const WriteOutcome&) const = default;
};

WriteOutcome OutcomeOf(const host::ScriptedHost& machine) {
  return {console::ScreenState().cells, console::CursorRow(), console::CursorColumn(),
          machine.Bells().size()};
}

// Adds to HostTest the two views these tests compare: the text of a row and the position query.
class ConsoleTest : public HostTest {
 protected:
  // The screen as the console holds it, row by row (UTF-8).
  std::string Shown(int row) {
    // TextRow reads from the machine, not from the console, so the current cells must be presented
    // before the row is read.
    machine->Present(console::ScreenState(), true);
    return machine->TextRow(row);
  }
  // This is the position query, not the raw column: after a write that ends in column 80 it gives
  // column 1 of the next row, or of row 24 when the write was on row 24 or 25.
  std::pair<int, int> Cursor() { return {console::CursorRow(), console::CursorColumn()}; }
};

// One write and what it must leave. The text in `under` makes overwritten blanks visible: in the
// row-wide case 82 bytes fill row 1 and put two blanks over "xyz" on row 2, which leaves "  z".
struct WriteCase {
  const char* name;
  int row, col;  // where the write starts
  std::string item;
  bool line_end;
  int want_row, want_col;  // position query afterwards
  int check_row;           // a row whose text is checked
  std::string want_text;   // that row, trailing blanks removed
  std::string under;       // written at the start of the checked row first
  std::size_t bells;       // rung by the write
};

// Takes blanks off the end only. Leading blanks stay, because they show in which column the text
// began.
std::string Trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// An item is moved to the next row when it is longer than 81 minus the column, unless it starts in
// column 1 or after column 80. From column 78 there is room for 3, so "abc" stays on row 3 and
// "abcd" starts row 4.
TEST_F(ConsoleTest, WriteRulesTable) {
  // Fills a row exactly when written from column 1. The cursor then waits after column 80, so a
  // line end moves one row and not two, while one more glyph wraps first.
  const std::string eighty(80, 'x');
  const WriteCase cases[] = {
      {"fits", 3, 5, "abc", false, 3, 8, 3, "    abc", "", 0},
      {"fit rule moves a long item to the next row", 3, 78, "abcd", false, 4, 5, 4, "abcd", "", 0},
      {"fits exactly up to column 80", 3, 78, "abc", false, 4, 1, 3, std::string(77, ' ') + "abc",
       "", 0},
      {"line end right after column 80 moves one row", 3, 1, eighty, true, 4, 1, 4, "", "", 0},
      {"byte after column 80 wraps", 3, 1, eighty + "y", false, 4, 2, 4, "y", "", 0},
      {"line end from row 24 scrolls", 24, 1, "last", true, 24, 1, 23, "last", "", 0},
      {"line end from row 25 scrolls rows 1 to 24", 25, 1, "foot", true, 24, 1, 25, "foot", "", 0},
      {"wrap on row 24 scrolls", 24, 1, eighty + "z", false, 24, 2, 24, "z", "", 0},
      {"tab to the next stop", 2, 3, "a\tb", false, 2, 10, 2, "  a     b", "", 0},
      {"tab in a stop column still moves", 2, 9, "\t", false, 2, 17, 2, "", "", 0},
      {"tab from column 80", 2, 80, "\t", false, 3, 1, 2, "", "", 0},
      {"line feed and carriage return end lines", 2, 1, "a\nb\rc", false, 4, 2, 4, "c", "", 0},
      {"11 goes home", 5, 5, "\x0bq", false, 1, 2, 1, "q", "", 0},
      {"28 and 29 move without writing", 2, 1,
       "ab\x1d\x1d\x1c"
       "c",
       false, 2, 3, 2, "ac", "", 0},
      {"29 from column 1 goes to column 80 above", 3, 1,
       "\x1d"
       "e",
       false, 3, 1, 2, std::string(79, ' ') + "e", "", 0},
      {"28 from column 80 goes to the row below", 2, 80, "\x1c", false, 3, 1, 2, "", "", 0},
      {"the fit rule counts control bytes too", 2, 80,
       "\x1c"
       "f",
       false, 3, 3, 3, " f", "", 0},
      {"30 above row 1 is dropped", 1, 4, "\x1eg", false, 1, 5, 1, "   g", "", 0},
      {"31 below row 24 is dropped", 24, 4, "\x1fh", false, 24, 5, 24, "   h", "", 0},
      {"no row change from row 25", 25, 4, "\x1e\x1fi", false, 25, 5, 25, "   i", "", 0},
      {"29 after column 80 comes back to column 80", 2, 1,
       eighty + "\x1d"
                "Z",
       false, 3, 1, 2, std::string(79, 'x') + "Z", "", 0},
      {"8 and other low bytes show glyphs", 2, 1, std::string("\x08\x01\x1b", 3), false, 2, 4, 2,
       "◘☺←", "", 0},
      {"position query after column 80 is the next row", 10, 80, "a", false, 11, 1, 10,
       std::string(79, ' ') + "a", "", 0},
      {"position query after column 80 of row 24 stays on row 24", 24, 80, "b", false, 24, 1, 24,
       std::string(79, ' ') + "b", "", 0},
      {"position query after column 80 of row 25 is row 24", 25, 80, "c", false, 24, 1, 25,
       std::string(79, ' ') + "c", "", 0},
      {"a row-wide message fills row 1 and two cells of row 2", 1, 1,
       "NO FILE LOADED YET!" + std::string(63, ' '), true, 3, 1, 2, "  z", "xyz", 0},
      {"the bell byte rings without moving the cursor", 4, 4, "\x07", false, 4, 4, 4, "", "", 1},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected rows count on a blank screen, so what the case before left must be gone before
    // this one writes.
    console::AttachHost(*machine);
    // Gives row 23 a known text. In the case that ends a line on row 24 and checks row 23, a
    // scroll that did not happen would leave "row23" there instead of "last".
    console::Locate(23, 1);
    console::Write("row23");
    // Comes after the marker, so that a case which checks row 23 could write its own text over it.
    console::Locate(c.check_row, 1);
    console::Write(c.under);
    // The machine is shared by all the cases and its bells add up, so only the difference across
    // the write under test is compared.
    const std::size_t bells = machine->Bells().size();
    console::Locate(c.row, c.col);
    if (c.line_end) {
      console::WriteLine(c.item);
    } else {
      console::Write(c.item);
    }
    EXPECT_EQ(Cursor(), std::make_pair(c.want_row, c.want_col));
    EXPECT_EQ(Trim(Shown(c.check_row)), c.want_text);
    EXPECT_EQ(machine->Bells().size() - bells, c.bells);
  }
}

// One step of the random run. The colours and the position are drawn even when `locate` is false,
// in which case the position goes unused.
struct RandomItem {
  bool locate;  // or go on from where the last item left the cursor
  int row, col, fg, bg;
  std::string bytes;
  bool line_end;
};

// Gives the item in a form from which a failing write can be repeated by hand. The bytes are shown
// in hex since many of them are control bytes or lie above 127.
std::string Describe(const RandomItem& item) {
  std::string text = item.locate ? "at " + std::to_string(item.row) + "," + std::to_string(item.col)
                                 : std::string("where the last ended");
  text += item.line_end ? ", with a line end:" : ":";
  for (char c : item.bytes) {
    // Room for a blank, two hex digits and the terminator. The cast to unsigned char below keeps
    // the value to two digits: a negative char would widen to ffffff80 and be cut to " ff".
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02x", static_cast<unsigned char>(c));
    text += hex;
  }
  return text;
}

// Items of any bytes at any place: the cursor stays on the screen, a line end never leaves
// row 24, and each bell byte rings once.
TEST_F(ConsoleTest, RandomItemsKeepTheCursorOnTheScreen) {
  struct Case {
    const char* name;
    std::uint32_t seed;
    int max_length;       // of an item
    int control_percent;  // of its bytes
    int first_row;        // items are located on this row or below
  };
  const Case cases[] = {
      {"glyph runs across row ends", 1, 200, 0, 1},
      {"glyph runs that scroll from rows 24 and 25", 2, 200, 0, 23},
      {"runs broken by control bytes", 3, 120, 10, 1},
      {"mostly control bytes near the bottom", 4, 40, 60, 20},
      {"short items that go on from each other", 5, 12, 5, 1},
  };
  const std::uint8_t controls[] = {7, 9, 10, 11, 12, 13, 28, 29, 30, 31};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(c.seed);
    auto pick = [&](int low, int high) {
      return std::uniform_int_distribution<int>(low, high)(random);
    };
    FreshMachine();
    for (int i = 0; i < 300; ++i) {
      RandomItem item{pick(0, 2) != 0, pick(c.first_row, 25), pick(1, 80),
                      pick(0, 31),     pick(0, 15),           {},
                      pick(0, 3) == 0};
      const int length = pick(0, c.max_length);
      for (int k = 0; k < length; ++k) {
        const bool control = pick(1, 100) <= c.control_percent;
        item.bytes += static_cast<char>(control ? controls[pick(0, 9)] : pick(0, 255));
      }
      console::SetColor(item.fg, item.bg);
      if (item.locate) console::Locate(item.row, item.col);
      const std::size_t bells = machine->Bells().size();
      if (item.line_end) {
        console::WriteLine(item.bytes);
      } else {
        console::Write(item.bytes);
      }
      const WriteOutcome got = OutcomeOf(*machine);
      const auto rung =
          static_cast<std::size_t>(std::count(item.bytes.begin(), item.bytes.end(), 7));
      const bool on_screen =
          got.row >= 1 && got.row <= host::kRows && got.col >= 1 && got.col <= host::kColumns;
      const bool line_end_kept = !item.line_end || (got.col == 1 && got.row <= 24);
      if (on_screen && line_end_kept && got.bells - bells == rung) continue;
      ADD_FAILURE() << "item " << i << " " << Describe(item) << "\n  position " << got.row << ","
                    << got.col << ", bells " << got.bells - bells << " of " << rung;
      break;
    }
  }
}

// WriteItems is its items' writes, one after another, presented once.
TEST_F(ConsoleTest, WriteItemsTable) {
  struct Case {
    const char* name;
    int row, col;
    std::string first, second;
    bool line_end;
  };
  // The fit rule applies to each item by itself. From column 70 there is room for 11, so "abcdef"
  // stays and leaves the cursor in column 76; the 8 bytes of "ghijklmn" then exceed the 5 left and
  // start row 4. Joined into one item, all 14 bytes would have moved.
  const Case cases[] = {
      {"the progress line", 20, 1, "Changed Record #", console::NumberText(32766), true},
      {"the fit rule for each item", 3, 70, "abcdef", "ghijklmn", false},
      {"a second item that does not fit after the first", 3, 1, std::string(75, 'x'), "0123456",
       true},
      {"an item that ends right after column 80, then a line end", 5, 77, "ab", "cd", true},
      {"items that scroll from row 24", 24, 60, std::string(30, 'y'), "\tz", true},
      {"two empty items and a line end", 7, 7, "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshMachine();
    console::Locate(c.row, c.col);
    console::Write(c.first);
    console::Write(c.second);
    if (c.line_end) console::WriteLine();
    // Taken by value before the next FreshMachine, which starts the second run from the same state
    // as the first.
    const WriteOutcome separate = OutcomeOf(*machine);

    FreshMachine();
    console::Locate(c.row, c.col);
    // Counted after Locate, so that a present made by the positioning is not charged to
    // WriteItems.
    const int presents = machine->Presents();
    console::WriteItems({c.first, c.second}, c.line_end);
    EXPECT_EQ(machine->Presents() - presents, 1);
    EXPECT_TRUE(OutcomeOf(*machine) == separate);
  }
}

// The colour is changed after the other rows are written, so 0x1E on row 24 can only come from the
// scroll: background 1 in the high digit, foreground 14 in the low one.
TEST_F(ConsoleTest, ScrollingKeepsRow25AndBlanksRow24InCurrentAttribute) {
  console::Locate(1, 1);
  console::Write("first");
  console::Locate(2, 1);
  console::Write("second");
  console::Locate(25, 1);
  console::Write("bottom");
  console::SetColor(14, 1);
  console::Locate(24, 1);
  console::WriteLine("x");
  EXPECT_EQ(Trim(Shown(1)), "second");
  EXPECT_EQ(Trim(Shown(23)), "x");
  EXPECT_EQ(Trim(Shown(24)), "");
  EXPECT_EQ(machine->AttrRow(24)[0], 0x1E);
  EXPECT_EQ(Trim(Shown(25)), "bottom");
}

// The text is " 12 " with its two blanks, 4 bytes, and from column 78 only 3 fit. The whole item
// goes to row 6 and leaves the cursor in column 5.
TEST_F(ConsoleTest, NumberAtColumn78StartsANewRow) {
  console::Locate(5, 78);
  console::WriteNumber(12);
  EXPECT_EQ(Trim(Shown(5)), "");
  EXPECT_EQ(Shown(6).substr(0, 4), " 12 ");
  EXPECT_EQ(Cursor(), std::make_pair(6, 5));
}

TEST_F(ConsoleTest, AttributesOfColourPairs) {
  // Foreground bits 0 to 3 stay in place, its 16 becomes the top bit, and the background gives its
  // low three bits. For (23, 12) that is 7, 0x80 and 4 in the high digit, together 0xC7.
  const std::pair<std::pair<int, int>, int> cases[] = {
      {{1, 11}, 0x31}, {{23, 12}, 0xC7}, {{7, 0}, 0x07}, {{31, 15}, 0xFF}, {{16, 8}, 0x80}};
  for (const auto& [pair, attr] : cases) {
    EXPECT_EQ(console::AttributeFor(pair.first, pair.second), attr)
        << "(" << pair.first << ", " << pair.second << ")";
  }
}

TEST_F(ConsoleTest, ReadingPastTheEndGivesZeros) {
  WriteFile(drive / "short.dat", std::string(550, 'a') + "0123456789");
  ASSERT_EQ(console::OpenByteMode(drive / "short.dat"), host::FileStatus::kOk);
  std::string bytes;
  // Positions count from 1: the 550 letters take 1 to 550, so 551 is the first digit. Ten bytes
  // exist and the other ten are filled with zeros, with the status still kOk.
  ASSERT_EQ(console::ReadBytes(551, 20, bytes), host::FileStatus::kOk);
  EXPECT_EQ(bytes, std::string("0123456789") + std::string(10, '\0'));
  console::CloseFile();
}

TEST_F(ConsoleTest, ClearScreenUsesCurrentAttributeAndHomes) {
  console::SetColor(20, 3);
  console::Locate(9, 9);
  console::ClearScreen();
  EXPECT_EQ(Cursor(), std::make_pair(1, 1));
  // Called for its present alone, since AttrRow reads the machine and not the console.
  Shown(1);
  for (int row : {1, 13, 25}) {
    // Foreground 20 is 16 + 4, which gives the top bit and 4, and background 3 gives 0x30,
    // together 0xB4. Row 25 is cleared too, although scrolling leaves it alone.
    EXPECT_EQ(machine->AttrRow(row), std::vector<std::uint8_t>(80, 0xB4));
  }
  console::Write("\x0c");
  EXPECT_EQ(Cursor(), std::make_pair(1, 1));
}

TEST_F(ConsoleTest, NumberFormats) {
  // A number takes a blank or a minus sign in front and a blank behind, so 12 is four bytes long
  // and -5 three.
  const std::pair<long, const char*> integers[] = {
      {0, " 0 "}, {12, " 12 "}, {-5, "-5 "}, {32767, " 32767 "}, {-32768, "-32768 "}};
  for (const auto& [value, text] : integers) EXPECT_EQ(console::NumberText(value), text) << value;
  for (const auto& [value, text] : integers)
    EXPECT_EQ(console::NumberItem(value).text(), text) << value;
  EXPECT_THROW(console::NumberItem(32768), console::Failure);
  EXPECT_THROW(console::NumberItem(-32769), console::Failure);
  // Singles show at most seven significant digits and drop the zero before the point. 9999999
  // still fits as a plain number, 1e7 needs an eighth digit and turns to an exponent, and
  // 1234567.5 is rounded to 1234568.
  const std::pair<float, const char*> singles[] = {{2.5f, " 2.5 "},
                                                   {-0.25f, "-.25 "},
                                                   {0.4f, " .4 "},
                                                   {100.0f, " 100 "},
                                                   {123456.0f, " 123456 "},
                                                   {9999999.0f, " 9999999 "},
                                                   {1e7f, " 1E+07 "},
                                                   {12345678.0f, " 1.234568E+07 "},
                                                   {1.0f / 3, " .3333333 "},
                                                   {0.0001f, " .0001 "},
                                                   {1.5e-5f, " 1.5E-05 "},
                                                   {-70000.0f, "-70000 "},
                                                   {3.14159265f, " 3.141593 "},
                                                   {1234567.5f, " 1234568 "}};
  for (const auto& [value, text] : singles) EXPECT_EQ(console::SingleText(value), text) << value;
}

// Each bad value lies just outside its range and must throw, not be clamped. Column 81 can be
// reached by writing but is not a place to locate to.
TEST_F(ConsoleTest, OutOfRangeValuesAreFailures) {
  EXPECT_THROW(console::Locate(0, 1), console::Failure);
  EXPECT_THROW(console::Locate(26, 1), console::Failure);
  EXPECT_THROW(console::Locate(1, 81), console::Failure);
  EXPECT_THROW(console::SetColor(32, 0), console::Failure);
  EXPECT_THROW(console::SetColor(7, 16), console::Failure);
  EXPECT_THROW(console::SetColor(-1, 0), console::Failure);
  EXPECT_THROW(console::WriteNumber(32768), console::Failure);
  EXPECT_THROW(console::ToInt16(-32769), console::Failure);
  EXPECT_EQ(console::ToInt16(-32768), -32768);
  EXPECT_NO_THROW(console::SetColor(31, 15));
}

}  // namespace
}  // namespace zuntest
