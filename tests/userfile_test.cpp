// The user file's layout and the commands LOAD FILE, WHO TO CHANGE, CHANGE and UNDO.
#include "userfile/userfile.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>

#include "console/console.h"
#include "console/sound.h"
#include "console/text.h"
#include "tests/test_support.h"
#include "tools/userfile_gen.h"
#include "userfile/apply.h"
#include "userfile/loadfile.h"
#include "userfile/range.h"
#include "userfile/undo.h"

namespace zuntest {
namespace {

using userfile::ColorBlock;
using userfile::FileLoaded;
using userfile::RangeFrom;
using userfile::RangeTo;
using userfile::RecordCount;

// A partial record at the end is not counted: 584 bytes hold 0 records, 585 hold 1, and 5849 hold
// 9. The last two rows sit on either side of 32767, the largest count a 16-bit record number can
// hold.
TEST(UserFileLayout, RecordCountTable) {
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {0, 0},           {569, 0},   {584, 0},  {585, 1},
      {1000, 1},        {5850, 10}, {5849, 9}, {19169280 - 585, 32767},
      {19169280, 32768}};
  for (const auto& [length, records] : cases) {
    EXPECT_EQ(userfile::WholeRecords(length), records) << length;
  }
  // Positions count from 1, so the first record's colours at 0-based offset 549 are position 550.
  // For record 9 the offset is 9 * 585 + 549 = 5814.
  EXPECT_EQ(userfile::ColorBlockPosition(0), 550);
  EXPECT_EQ(userfile::ColorBlockPosition(9) - 1, 5814);  // 0-based offsets 5,814 to 5,833
}

TEST(UserFileLayout, AttributeDecoding) {
  // The low four bits and bit 7 make the foreground, bits 4 to 6 the background. 159 is 0x9F: 15
  // plus 16 for the high bit gives 31, and the middle bits give 1.
  EXPECT_EQ(userfile::DecodeAttribute(159), (userfile::ColorPair{31, 1}));
  EXPECT_EQ(userfile::DecodeAttribute(32), (userfile::ColorPair{0, 2}));
  EXPECT_EQ(userfile::DecodeAttribute(7), (userfile::ColorPair{7, 0}));
  EXPECT_EQ(userfile::DecodeAttribute(255), (userfile::ColorPair{31, 7}));
  // Going through all 256 bytes proves that decoding loses nothing, since AttributeFor must
  // rebuild the very same byte.
  for (int a = 0; a < 256; ++a) {
    const auto pair = userfile::DecodeAttribute(static_cast<std::uint8_t>(a));
    EXPECT_EQ(console::AttributeFor(pair.fg, pair.bg), a) << a;  // the swatch shows the byte itself
  }
}

// Runs the menu commands directly against a scripted host. The helpers queue all keys first and
// then call the command, which reads them from the queue; a helper that queued too few keys would
// leave the command waiting for input.
class CommandTest : public HostTest {
 protected:
  // The base set-up comes first because it provides the drive in which the directory is made.
  // Sound is switched on so that the tests can count error cues in the host's list of tones.
  void SetUp() override {
    HostTest::SetUp();
    std::filesystem::create_directories(drive / "ZUN/GFILES");
    console::SoundOn = 1;
  }
  std::string Board() const { return drive / "ZUN/GFILES/USER.LST"; }
  // Returns the exact bytes written, so a test can compare the file, its backup and the colours on
  // the screen with them later.
  std::string MakeBoard(int records, int tail = 0) {
    const std::string data = tools::MakeUserFile(records, 11, tail);
    WriteFile(Board(), data);
    return data;
  }
  // Keys that clear the path field and type `path`, then Enter.
  void TypePath(const std::string& path) {
    // One Delete for each character the field holds now. The count is taken from UserPath when the
    // keys are queued, so any ResetState must come before this call.
    for (std::size_t i = 0; i < userfile::UserPath.size(); ++i) machine->AddKey(0, kDel);
    Type(path);
    Keys({"\r"});
  }
  void Load(const std::string& path) {
    TypePath(path);
    userfile::LoadFileCommand();
  }
  // Enter alone accepts whatever path the field holds. That is the default path only until another
  // one has been typed; after a refused entry it would be the refused text.
  void LoadDefault() {
    Keys({"\r"});
    userfile::LoadFileCommand();
  }
  // With an empty text this is Enter alone, which makes WHO TO CHANGE read the kept RangeText
  // again.
  void SetRange(const std::string& text) {
    Type(text);
    Keys({"\r"});
    userfile::WhoToChangeCommand();
  }
  std::string Backup() const { return ReadFile(drive / "KORV.BAK"); }
  std::string Trimmed(int row) const {
    std::string text = Row(row);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }
};

TEST_F(CommandTest, LoadFileWithEnterAlone) {
  const std::string data = MakeBoard(10);
  LoadDefault();
  EXPECT_EQ(FileLoaded, 1);
  EXPECT_EQ(RecordCount, 10);
  EXPECT_EQ(RangeFrom, 1);
  EXPECT_EQ(RangeTo, 10);
  // The template is the 20 colour bytes of the first record, offsets 549 to 568.
  EXPECT_EQ(ColorBlock, data.substr(549, 20));
  EXPECT_EQ(Backup(), data);
  // The load makes its backup with a single COPY command line, from the user file to KORV.BAK.
  ASSERT_EQ(machine->commands.size(), 1u);
  EXPECT_EQ(
      machine->commands[0],
      (std::vector<std::string>{"COPY", std::string(userfile::kDefaultUserPath), "KORV.BAK"}));
  EXPECT_EQ(Text(1, 1, 13), "B/W  Colors =");
  EXPECT_EQ(Text(2, 1, 13), "ANSI Colors =");
  EXPECT_EQ(Text(1, 40, 30), " 0  1  2  3  4  5  6  7  8  9 ");
  // Two rows of ten swatches, three cells each. For r = 1 and k = 2 the swatch is on row 2 from
  // column 46 and must show byte 549 + 10 + 2 = 561.
  for (int r = 0; r < 2; ++r) {
    for (int k = 0; k < 10; ++k) {
      const auto attrs = machine->AttrRow(r + 1, 40 + 3 * k, 3);
      EXPECT_EQ(attrs,
                std::vector<std::uint8_t>(3, static_cast<std::uint8_t>(data[549 + 10 * r + k])));
    }
  }
  EXPECT_EQ(Trimmed(3), "There are 10  user records.");
  EXPECT_EQ(Text(15, 14, 17), "RECORDS 1 TO 10  ");
  // Drawing the swatches leaves the colours of the last one current, byte 568, and the lines
  // printed after them appear in that pair. A change to the drawing order would recolour those
  // lines.
  const auto last = userfile::DecodeAttribute(static_cast<std::uint8_t>(data[568]));
  EXPECT_EQ(console::Foreground(), last.fg);
  EXPECT_EQ(console::Background(), last.bg);
  EXPECT_EQ(machine->AttrRow(3, 1, 1)[0], static_cast<std::uint8_t>(data[568]));
  EXPECT_TRUE(machine->Tones().empty());
}

TEST_F(CommandTest, RefusedPathsTable) {
  MakeBoard(3);
  std::filesystem::create_directories(drive / "adir");
  // Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero never ends. A
  // load that opened or read such paths like plain files would hang here instead of failing.
  ASSERT_EQ(::mkfifo((drive / "fifo").c_str(), 0600), 0);
  const char* const paths[] = {"",     "C:\\NOPE\\USER.LST",        "adir",      "C:\\ADIR",
                               "fifo", "D:\\ZUN\\GFILES\\USER.LST", "/dev/zero", "   "};
  for (const char* path : paths) {
    SCOPED_TRACE(std::string("path '") + path + "'");
    // All rows share one machine and one drive. The reset gives each path the state before any
    // load, and the tones are counted from a mark because those of earlier rows stay in the list.
    userfile::ResetState();
    const std::size_t tones_before = machine->Tones().size();
    Load(path);
    EXPECT_EQ(userfile::UserPath, path);
    EXPECT_EQ(userfile::OpenFailed, 1);
    EXPECT_EQ(FileLoaded, 0);
    EXPECT_EQ(Trimmed(1), "INVALID FILE NAME");
    EXPECT_EQ(ErrorSweeps(machine->Tones(), tones_before), 10);
    EXPECT_EQ(Text(15, 14, 15), "RECORDS 1 TO 1 ");
    EXPECT_FALSE(FileExists(drive / "KORV.BAK"));
  }
}

// A refused path replaces the text of the field but nothing of the loaded file: record count,
// range and FileLoaded stay. UserPath may therefore name another file than the one in force.
TEST_F(CommandTest, RefusedPathAfterAGoodLoadKeepsTheLoad) {
  const std::string data = MakeBoard(4);
  LoadDefault();
  Load("C:\\MISSING.LST");
  EXPECT_EQ(FileLoaded, 1);
  EXPECT_EQ(userfile::UserPath, "C:\\MISSING.LST");
  EXPECT_EQ(RecordCount, 4);
  EXPECT_EQ(Text(15, 14, 16), "RECORDS 1 TO 4  ");
  // The next prompt shows the refused text.
  std::string field;
  // The hook runs while the host waits for a key, and only the first text is kept, so this is the
  // field as offered before Enter is taken.
  machine->on_wait = [&field](const host::ScriptedHost& h) {
    if (field.empty()) field = h.Text(1, 40, 14);
  };
  Keys({"\r"});
  userfile::LoadFileCommand();
  EXPECT_EQ(field, "C:\\MISSING.LST");
}

TEST_F(CommandTest, SmallFiles) {
  struct Case {
    int bytes;
    int records;
  };
  // 570 bytes hold no whole record but do reach past offset 568, so the template is still read
  // from them. The 1000-byte case must stay last, as the check after the loop reads the screen it
  // leaves.
  for (const Case c : {Case{0, 0}, Case{585, 1}, Case{570, 0}, Case{1000, 1}}) {
    SCOPED_TRACE(c.bytes);
    userfile::ResetState();
    std::string data = tools::MakeUserFile(2, 5).substr(0, static_cast<std::size_t>(c.bytes));
    WriteFile(Board(), data);
    LoadDefault();
    EXPECT_EQ(FileLoaded, 1);
    EXPECT_EQ(RecordCount, c.records);
    // With no records the range becomes 1 to 0, an empty one, instead of staying at 1 to 1.
    EXPECT_EQ(RangeTo, c.records);
    // The template needs 549 + 20 = 569 bytes. A shorter file gives twenty zero bytes rather than
    // a partly filled block.
    std::string want = data.size() >= 569 ? data.substr(549, 20) : std::string(20, '\0');
    EXPECT_EQ(ColorBlock, want);
    EXPECT_EQ(Backup(), data);
  }
  EXPECT_EQ(Trimmed(3), "There are 1  user records.");
}

TEST_F(CommandTest, EmptyFileShowsBlackSwatches) {
  WriteFile(Board(), "");
  LoadDefault();
  EXPECT_EQ(Trimmed(3), "There are 0  user records.");
  EXPECT_EQ(RangeTo, 0);
  // The twenty zero bytes of the missing template are black on black, so every swatch cell carries
  // attribute 0.
  EXPECT_EQ(machine->AttrRow(1, 40, 30), std::vector<std::uint8_t>(30, 0));
  EXPECT_EQ(machine->AttrRow(2, 40, 30), std::vector<std::uint8_t>(30, 0));
  EXPECT_TRUE(FileExists(drive / "KORV.BAK"));
}

TEST_F(CommandTest, GreyTemplateLeavesGreyLines) {
  std::string data = tools::MakeUserFile(2, 3);
  // Byte 7 is foreground 7 on background 0. As the last swatch's pair stays current, row 3 and the
  // status line on row 15 must carry it too.
  for (int i = 549; i < 569; ++i) data[static_cast<std::size_t>(i)] = 7;
  WriteFile(Board(), data);
  LoadDefault();
  EXPECT_EQ(machine->AttrRow(1, 40, 30), std::vector<std::uint8_t>(30, 7));
  EXPECT_EQ(machine->AttrRow(3, 1, 20), std::vector<std::uint8_t>(20, 7));
  EXPECT_EQ(machine->AttrRow(15, 14, 10), std::vector<std::uint8_t>(10, 7));
}

TEST_F(CommandTest, FileTooLargeIsRefusedBeforeAnyBackup) {
  MakeBoard(2);
  LoadDefault();
  const std::string big = drive / "BIG.LST";
  WriteFile(big, "");
  // truncate sets the length without writing data, so the file of about 19 MB takes almost no disk
  // space. 32768 records is one more than a 16-bit count can hold.
  ASSERT_EQ(::truncate(big.c_str(), 585LL * 32768), 0);
  const std::size_t tones_before = machine->Tones().size();
  const std::size_t commands_before = machine->commands.size();
  Load("C:\\BIG.LST");
  EXPECT_EQ(Trimmed(1), "FILE TOO LARGE");
  EXPECT_EQ(ErrorSweeps(machine->Tones(), tones_before), 10);
  // An unchanged number of command lines shows that the size was checked before COPY ran, so the
  // backup of the file loaded earlier is still the one UNDO would use.
  EXPECT_EQ(machine->commands.size(), commands_before);
  EXPECT_EQ(FileLoaded, 1);
  EXPECT_EQ(RecordCount, 2);
  // The largest file the program takes is still loaded.
  ASSERT_EQ(::truncate(big.c_str(), 585LL * 32767 + 584), 0);
  // Enter alone is enough, since the refused C:\BIG.LST is still in the field. The extra 584 bytes
  // are one short of another record, so the count stays at 32767.
  Keys({"\r"});
  userfile::LoadFileCommand();
  EXPECT_EQ(RecordCount, 32767);
}

TEST_F(CommandTest, UserFileThatIsTheBackupItselfIsNotLoaded) {
  const std::string data = tools::MakeUserFile(3, 4);
  WriteFile(drive / "KORV.BAK", data);
  Load("KORV.BAK");
  EXPECT_EQ(Trimmed(1), "INVALID FILE NAME");
  EXPECT_EQ(Trimmed(2), "KORV.BAK IS A BACKUP, NOT A USER FILE");
  EXPECT_EQ(Trimmed(3), "");
  EXPECT_EQ(FileLoaded, 0);
  EXPECT_EQ(ErrorSweeps(machine->Tones()), 10);
  EXPECT_EQ(ReadFile(drive / "KORV.BAK"), data);
  EXPECT_EQ(Text(15, 14, 15), "RECORDS 1 TO 1 ");
}

TEST_F(CommandTest, BackupOntoAFullDiskLoadsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
  TempDir outside;
  // 100 records are 58,500 bytes, more than the 32 KB of the tmpfs, so the copy must run out of
  // space. The user file lies outside the small disk because it would not fit there either.
  const std::string data = tools::MakeUserFile(100, 8);
  WriteFile(outside / "USER.LST", data);
  const std::string full = drive / "full";
  std::filesystem::create_directories(full);
  if (::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=32k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  {
    // This host has the tmpfs as its drive, so KORV.BAK would go there. The inner block ends its
    // life before the file system is detached.
    host::ScriptedHost on_full(full);
    console::AttachHost(on_full);
    // Clears the default path, 22 characters long, before the outside path is typed. TypePath
    // cannot be used, as it queues its keys on the fixture's machine.
    for (int i = 0; i < 22; ++i) on_full.AddKey(0, kDel);
    on_full.AddText(0, outside / "USER.LST");
    on_full.AddKey(0, "\r");
    userfile::LoadFileCommand();
    EXPECT_EQ(on_full.Text(1, 1, 31), "BACKUP FAILED - FILE NOT LOADED");
    EXPECT_EQ(on_full.Text(2, 1, 24), "Insufficient disk space ");
    EXPECT_EQ(on_full.Text(3, 1, 24), std::string(24, ' '));
    EXPECT_EQ(FileLoaded, 0);
    EXPECT_TRUE(std::filesystem::is_empty(full));  // no partial KORV.BAK, no temporary file
    EXPECT_EQ(ReadFile(outside / "USER.LST"), data);
  }
  ::umount2(full.c_str(), MNT_DETACH);
}

// An entry for ParseRange with the range that must be in force afterwards. For the kept outcomes,
// from and to repeat the range that stood before.
struct RangeCase {
  int records;  // RecordCount; 0 is before any load, with the range 1 to 1 in force
  std::string entry;
  int from, to;
  int cues;
  userfile::RangeOutcome outcome;
};

TEST_F(CommandTest, ParseRangeOutcomes) {
  using enum userfile::RangeOutcome;
  // Halves round to the even number: "2.5" gives 2, "1.5" gives 2, and "3.5:4.5" becomes 4 to 4,
  // refused as equal ends. A single number is checked before rounding, so "100.7" passes as below
  // 101 and is stored as 101, while "101" is refused. With several colons the number after the
  // last one is the end, so "1:2:30" is 1 to 30.
  const RangeCase cases[] = {
      {100, "*", 1, 100, 0, kTaken},
      {100, "4:20", 4, 20, 0, kTaken},
      {100, "1:2:30", 1, 30, 0, kTaken},
      {100, "5:5", 1, 100, 1, kKeptWithCue},
      {100, "20:4", 1, 100, 0, kKept},
      {100, "0:5", 1, 100, 0, kKept},
      {100, "-3:5", 1, 100, 0, kKept},
      {100, "5:101", 1, 100, 0, kKept},
      {100, "7", 7, 7, 0, kTaken},
      {100, "5:", 5, 5, 0, kTaken},
      {100, ":5", 1, 100, 1, kKeptWithCue},
      {100, "0", 1, 100, 1, kKeptWithCue},
      {100, "abc", 1, 100, 1, kKeptWithCue},
      {100, " ", 1, 100, 1, kKeptWithCue},
      {100, "101", 1, 100, 1, kKeptWithCue},
      {100, "2.5", 2, 2, 0, kTaken},
      {100, "100.7", 101, 101, 0, kTaken},
      {100, "1:100", 1, 100, 0, kTaken},
      {100, "0.4", 0, 0, 0, kTaken},
      {100, "0.5", 0, 0, 0, kTaken},
      {100, "1.5", 2, 2, 0, kTaken},
      {100, "1 0", 10, 10, 0, kTaken},
      {100, "1  0", 10, 10, 0, kTaken},
      {100, "&H10", 16, 16, 0, kTaken},
      {100, "5:40000", 1, 100, 1, kKeptWithCue},
      {100, "40000:5", 1, 100, 1, kKeptWithCue},
      {100, "1E40", 1, 100, 1, kKeptWithCue},
      {100, "1:1E40", 1, 100, 1, kKeptWithCue},
      {100, "99999999999:1", 1, 100, 1, kKeptWithCue},
      {100, "3.5:4.5", 1, 100, 1, kKeptWithCue},
      {100, "2.5:3.5", 2, 4, 0, kTaken},
      {0, "*", 1, 0, 0, kTaken},
      {0, "1:2", 1, 1, 0, kKept},
      {0, "2:2", 1, 1, 1, kKeptWithCue},
      {0, "1", 1, 1, 1, kKeptWithCue},
      {0, "0.4", 0, 0, 0, kTaken},
      // Just below RecordCount + 1 may round past the largest record number.
      {32767, "32767.6", 1, 32767, 1, kKeptWithCue},
      {32767, "2:32767", 2, 32767, 0, kTaken},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "entry '" << c.entry << "' with " << c.records << " records");
    // A new machine starts with an empty list of tones, so the total can be compared directly with
    // ten tones for each cue.
    host::ScriptedHost& fresh = FreshMachine();
    userfile::ResetState();
    RecordCount = static_cast<std::int16_t>(c.records);
    // No load runs here, so the state is set by hand: the whole file as the range, or 1 to 1 when
    // the count is 0.
    RangeTo = static_cast<std::int16_t>(std::max(c.records, 1));
    userfile::RangeText = c.entry;
    EXPECT_EQ(userfile::ParseRange(), c.outcome);
    EXPECT_EQ(RangeFrom, c.from);
    EXPECT_EQ(RangeTo, c.to);
    EXPECT_EQ(fresh.Tones().size(), static_cast<std::size_t>(10 * c.cues));
  }
}

TEST(NumberReader, Table) {
  // Reading skips blanks, tabs and line ends even between digits, and stops at the first character
  // that does not fit: "1.2.3" is 1.2 and "&18" is octal 1. D works like E as the exponent sign,
  // and an exponent without digits is ignored. Text that starts with no number gives 0.
  const std::pair<const char*, double> cases[] = {
      {"12", 12},   {"+12", 12},    {"-12", -12},   {" 1 2 ", 12}, {"1\t2\n3\r4", 1234},
      {"1.5", 1.5}, {".5", 0.5},    {"1.2.3", 1.2}, {"1E2", 100},  {"1e2", 100},
      {"1D2", 100}, {"1d-2", 0.01}, {"1E", 1},      {"1E+", 1},    {"2.5E1x", 25},
      {"&H10", 16}, {"&h1f", 31},   {"&HFF", 255},  {"&O17", 15},  {"&o17", 15},
      {"&17", 15},  {"&18", 1},     {"&H", 0},      {"&", 0},      {"&X1", 0},
      {"-&H10", 0}, {"12abc", 12},  {"abc", 0},     {"", 0},       {"-", 0},
      {".", 0},     {"- 3", -3},    {"1 E 2", 100}, {"0.4", 0.4},  {"1:5", 1},
  };
  for (const auto& [text, value] : cases) {
    EXPECT_DOUBLE_EQ(userfile::ReadNumber(text), value) << "text '" << text << "'";
  }
  // The limit is that of single precision, about 3.4E38, though the result is compared as a
  // double. Infinity lets the range check refuse such an entry.
  EXPECT_TRUE(std::isinf(userfile::ReadNumber("1E39")));
  EXPECT_TRUE(std::isinf(userfile::ReadNumber("1E99999999999")));
  EXPECT_FALSE(std::isinf(userfile::ReadNumber("3E38")));
}

// The operator decides what CHANGE writes from row 15, so no tail of an earlier, longer
// line may stay behind the new one.
TEST_F(CommandTest, StatusLineShowsOnlyTheRangeInForce) {
  struct Case {
    const char* name;
    int records;
    // "L" a load of the default path (a count after it first rewrites the board with that
    // many records), "W..." WHO TO CHANGE with that entry.
    std::vector<std::string> steps;
    const char* row15;
  };
  // A load sets only the end of the range and keeps its start, hence "RECORDS 2 TO 120" after
  // "2:4" and a reload. The word CHANGING appears when WHO TO CHANGE was the last command, not a
  // load.
  const Case cases[] = {
      {"all then one", 120, {"L", "W*", "W5"}, "CHANGING RECORDS 5 TO 5"},
      {"a run then a reload", 120, {"L", "W2:4", "L"}, "RECORDS 2 TO 120"},
      {"all then a smaller file", 120, {"L", "W*", "L10"}, "RECORDS 1 TO 10"},
      {"three-digit run then one", 120, {"L", "W100:120", "W7"}, "CHANGING RECORDS 7 TO 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshMachine();
    userfile::ResetState();
    MakeBoard(c.records);
    for (const std::string& step : c.steps) {
      if (step[0] == 'L') {
        if (step.size() > 1) MakeBoard(std::stoi(step.substr(1)));
        LoadDefault();
      } else {
        SetRange(step.substr(1));
      }
    }
    // The text starts in column 14: 13 blanks and a field of 67 make the full 80 columns, so any
    // leftover character up to the right edge fails the comparison.
    EXPECT_EQ(Row(15), std::string(13, ' ') + console::FixedField(c.row15, 67));
    EXPECT_EQ(Row(16), std::string(80, ' '));
    EXPECT_EQ(console::CursorRow(), 17);
    EXPECT_EQ(console::CursorColumn(), 1);
    // The whole line and row 16 in the pair that is current.
    const std::uint8_t current =
        console::AttributeFor(console::Foreground(), console::Background());
    EXPECT_EQ(machine->AttrRow(15, 14, 67), std::vector<std::uint8_t>(67, current));
    EXPECT_EQ(machine->AttrRow(16), std::vector<std::uint8_t>(80, current));
  }
}

TEST_F(CommandTest, WhoToChangeWithTheField) {
  RecordCount = 100;
  SetRange("4:20");
  EXPECT_EQ(userfile::RangeText, "4:20");
  EXPECT_EQ(Text(15, 14, 26), "CHANGING RECORDS 4 TO 20  ");
  EXPECT_EQ(Row(4), std::string(80, ' '));
  // Enter alone reads the kept text again, against the new count.
  userfile::RangeText = "*";
  // The count drops from 100 to 50 with "*" kept in the field. The end must become 50, which shows
  // that the text is evaluated anew and not the old numbers reused.
  RecordCount = 50;
  std::string field_at_start;
  machine->on_wait = [&field_at_start](const host::ScriptedHost& h) {
    if (field_at_start.empty()) field_at_start = h.Text(4, 1, 60);
  };
  SetRange("");
  EXPECT_EQ(field_at_start, "INPUT RANGE TO CHANGE. Ex: *=ALL  4:20 = 4 to 20  :         ");
  EXPECT_EQ(RangeFrom, 1);
  EXPECT_EQ(RangeTo, 50);
  EXPECT_EQ(userfile::RangeText, "*");
  // Seven characters fill the field; an eighth is refused.
  RecordCount = 32767;
  machine->on_wait = nullptr;
  const std::size_t tones_before = machine->Tones().size();
  // The count was raised to 32767 so that the shortened "1:32767" is a valid range. The final 9 is
  // the eighth character and causes the ten tones of one cue.
  SetRange("1:327679");
  EXPECT_EQ(userfile::RangeText, "1:32767");
  EXPECT_EQ(RangeTo, 32767);
  EXPECT_EQ(machine->Tones().size() - tones_before, 10u);
}

class ChangeTest : public CommandTest {
 protected:
  std::string original;
  // Keeps the bytes from before any change as the reference for ChangedRuns, then loads them,
  // which also makes the KORV.BAK that UNDO needs.
  void LoadRecords(int records) {
    original = MakeBoard(records);
    LoadDefault();
  }
  // 0-based offsets where the file differs from the original.
  std::vector<std::pair<int, int>> ChangedRuns() {
    const std::string now = ReadFile(Board());
    std::vector<std::pair<int, int>> runs;
    // Neighbouring differences are joined into runs with both ends included, and bytes that only
    // one of the files has count as different. A colour byte that already equalled the template
    // would split a run, so the exact runs in the tests depend on the generated data.
    for (std::size_t i = 0; i < std::max(now.size(), original.size()); ++i) {
      const bool differs = i >= now.size() || i >= original.size() || now[i] != original[i];
      if (!differs) continue;
      if (!runs.empty() && runs.back().second == static_cast<int>(i) - 1) {
        runs.back().second = static_cast<int>(i);
      } else {
        runs.emplace_back(static_cast<int>(i), static_cast<int>(i));
      }
    }
    return runs;
  }
};

TEST_F(ChangeTest, RangeTwoToFourChangesExactlyThreeBlocks) {
  LoadRecords(10);
  SetRange("2:4");
  const int reads_before = machine->reads;
  userfile::ApplyColors();
  // Record numbers count from 0, with the template in record 0. Record 2 therefore starts at 1170
  // and its colours at 1170 + 549 = 1719; records 3 and 4 follow 585 bytes apart.
  EXPECT_EQ(ChangedRuns(),
            (std::vector<std::pair<int, int>>{{1719, 1738}, {2304, 2323}, {2889, 2908}}));
  const std::string now = ReadFile(Board());
  for (int offset : {1719, 2304, 2889}) EXPECT_EQ(now.substr(offset, 20), original.substr(549, 20));
  EXPECT_EQ(machine->writes, 3);
  // No reads during CHANGE: the colours come from the ColorBlock kept at load time, not from the
  // file again.
  EXPECT_EQ(machine->reads, reads_before);
  EXPECT_EQ(Text(20, 1, 22), "FINISHED" + std::string(14, ' '));
}

TEST_F(ChangeTest, ProgressCountsThroughTheRange) {
  LoadRecords(6);
  SetRange("1:5");
  std::vector<std::string> progress;
  // Set only after the load and the range entry, so the list starts with the first frame of
  // CHANGE. A line presented twice in a row is stored once.
  machine->on_present = [&progress](const host::ScriptedHost& h) {
    const std::string line = h.Text(20, 1, 20);
    if (progress.empty() || progress.back() != line) progress.push_back(line);
  };
  userfile::ApplyColors();
  // One frame per progress line: never the label without its number.
  const std::vector<std::string> want = {"Changed Record # 1  ", "Changed Record # 2  ",
                                         "Changed Record # 3  ", "Changed Record # 4  ",
                                         "Changed Record # 5  ", "FINISHED" + std::string(12, ' ')};
  EXPECT_EQ(progress, want);
  EXPECT_EQ(Row(21), std::string(80, ' '));
}

TEST_F(ChangeTest, EdgeRanges) {
  LoadRecords(10);
  struct Case {
    const char* name;
    int from, to;
    int writes;
    std::string row20;
  };
  // Ten records are numbered 0 to 9, so 8 to 12 writes just 8 and 9, and 10 to 12 writes none.
  // Each case still ends with FINISHED, even without a single write.
  const Case cases[] = {
      {"0 to 0 rewrites the template onto itself", 0, 0, 1, "FINISHED" + std::string(14, ' ')},
      {"start above end", 1, 0, 0, "FINISHED             "},
      {"range past the end stops at the last record", 8, 12, 2, "FINISHED" + std::string(14, ' ')},
      {"start past the end", 10, 12, 0, "FINISHED             "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Row 20 still shows the line of the case before, which would satisfy the check even if this
    // case printed nothing.
    console::Locate(20, 1);
    console::Write(std::string(80, ' '));
    machine->writes = 0;
    RangeFrom = static_cast<std::int16_t>(c.from);
    RangeTo = static_cast<std::int16_t>(c.to);
    userfile::ApplyColors();
    EXPECT_EQ(machine->writes, c.writes);
    EXPECT_EQ(Text(20, 1, static_cast<int>(c.row20.size())), c.row20);
    EXPECT_EQ(ReadFile(Board()).size(), original.size());
  }
  // The backup holds the file as loaded, so the comparison covers all the cases together: only
  // records 8 and 9 differ, and writing 0 to 0 left the template as it was.
  original = ReadFile(drive / "KORV.BAK");
  const auto runs = ChangedRuns();
  EXPECT_EQ(runs, (std::vector<std::pair<int, int>>{{585 * 8 + 549, 585 * 8 + 568},
                                                    {585 * 9 + 549, 585 * 9 + 568}}));
}

TEST_F(ChangeTest, FileShrunkAfterTheLoadDoesNotGrow) {
  LoadRecords(10);
  ASSERT_EQ(::truncate(Board().c_str(), 585 * 5 + 100), 0);
  // The reference is cut to the same length, otherwise the missing tail would show up as one more
  // changed run.
  original.resize(585 * 5 + 100);
  // The range is still 1 to 10, because RecordCount comes from the load. Five whole records, 0 to
  // 4, are left, so CHANGE must go by the present length and must not write into or past the
  // 100-byte tail.
  SetRange("*");
  userfile::ApplyColors();
  EXPECT_EQ(ReadFile(Board()).size(), original.size());
  EXPECT_EQ(ChangedRuns().size(), 4u);  // records 1 to 4
  EXPECT_EQ(Text(20, 1, 22), "FINISHED" + std::string(14, ' '));
}

TEST_F(ChangeTest, ReadOnlyFileSaysSoAndTheProgramGoesOn) {
  LoadRecords(5);
  SetRange("2:4");
  // Set after the load, so that only CHANGE meets it. The message names record 2, the start of the
  // range, because the very first record already fails.
  machine->force_read_only = true;
  const std::size_t tones_before = machine->Tones().size();
  userfile::ApplyColors();
  EXPECT_EQ(Row(20), console::FixedField("CHANGE FAILED AT RECORD # 2", 80));
  EXPECT_EQ(ErrorSweeps(machine->Tones(), tones_before), 10);
  EXPECT_TRUE(ChangedRuns().empty());
}

TEST_F(ChangeTest, WriteFailingPartWayStopsThereAndUndoRestores) {
  LoadRecords(8);
  SetRange("1:7");
  // Counted from the writes made so far: records 1, 2 and 3 are written and the write for record 4
  // fails. The three stay changed until UNDO copies the backup back, for which the failure is
  // switched off with -1.
  machine->fail_write_after = machine->writes + 3;
  userfile::ApplyColors();
  EXPECT_EQ(Row(20), console::FixedField("CHANGE FAILED AT RECORD # 4", 80));
  EXPECT_EQ(ChangedRuns().size(), 3u);
  machine->fail_write_after = -1;
  userfile::UndoCommand();
  EXPECT_TRUE(ChangedRuns().empty());
}

// Batch CHANGE's writes: only the blocks that differ, found by reading the file a chunk at
// a time (across chunk edges) or taken from a list the caller read before.
TEST_F(ChangeTest, BatchWritesOnlyTheBlocksThatDiffer) {
  original = MakeBoard(300);
  const std::set<int> others = {5, 127, 128, 129, 250, 299};
  std::string board = ChangedAll(original);
  for (int r : others) board.replace(585 * r + 549, 20, original.substr(585 * r + 549, 20));
  WriteFile(Board(), board);
  struct Case {
    const char* range;
    const std::vector<std::int16_t>* listed;  // nullptr: the blocks are read
    std::set<int> written;
    bool reads;
  };
  const std::vector<std::int16_t> stale = {6, 128, 400};
  const Case cases[] = {
      {"*", nullptr, others, true},
      {"100:200", nullptr, {127, 128, 129}, true},
      {"128", nullptr, {128}, true},
      {"1:4", nullptr, {}, true},
      // A list is taken as it is: a record of it that already matches is written again, one
      // past the range or the file is not.
      {"*", &stale, {6, 128}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range + std::string(c.listed != nullptr ? ", listed" : ""));
    WriteFile(Board(), board);
    LoadDefault();
    SetRange(c.range);
    std::set<int> written;
    machine->on_write = [&](std::int64_t offset, std::string_view bytes) {
      EXPECT_EQ(bytes, original.substr(549, 20));
      EXPECT_EQ(offset % 585, 549);
      written.insert(static_cast<int>(offset / 585));
    };
    const int reads_before = machine->reads;
    long count = 0;
    long already = 0;
    const userfile::ChangeOutcome outcome =
        c.listed != nullptr ? userfile::WriteListedColorBlocks(*c.listed, count, already)
                            : userfile::WriteDifferingColorBlocks(count, already);
    machine->on_write = nullptr;
    EXPECT_TRUE(outcome.ok) << outcome.reason;
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(count, static_cast<long>(c.written.size()));
    EXPECT_EQ(count + already, std::min<long>(userfile::RangeTo, 299) - userfile::RangeFrom + 1);
    EXPECT_EQ(machine->reads > reads_before, c.reads);
  }
}

TEST_F(ChangeTest, FiveDigitRecordNumberShowsBehindFinished) {
  WriteFile(Board(), tools::MakeUserFile(1, 2));
  // Extends the one generated record with zero bytes to 12346 records, which makes 12345 the
  // highest record number.
  ASSERT_EQ(::truncate(Board().c_str(), 585LL * 12346), 0);
  LoadDefault();
  SetRange("12345");
  userfile::ApplyColors();
  // The progress line has the digits 12345 in columns 18 to 22. FINISHED and its 13 blanks cover
  // columns 1 to 21, so the last digit stays visible in column 22.
  EXPECT_EQ(Text(20, 1, 23), "FINISHED             5 ");
}

TEST_F(ChangeTest, UndoRestoresTheFileOfTheLastLoad) {
  LoadRecords(10);
  SetRange("*");
  userfile::ApplyColors();
  EXPECT_FALSE(ChangedRuns().empty());
  userfile::UndoCommand();
  EXPECT_EQ(ReadFile(Board()), original);
  EXPECT_EQ(Row(20), std::string(80, ' '));
  EXPECT_EQ(Row(21), std::string(80, ' '));
  // A second UNDO gives the same result, since restoring copies KORV.BAK and does not use it up.
  userfile::UndoCommand();
  EXPECT_EQ(ReadFile(Board()), original);
  // After a refused entry UNDO still restores the loaded file, not the refused name.
  userfile::ApplyColors();
  Load("C:\\OTHER.LST");
  EXPECT_EQ(FileLoaded, 1);
  userfile::UndoCommand();
  EXPECT_EQ(ReadFile(Board()), original);
  EXPECT_FALSE(FileExists(drive / "OTHER.LST"));
  // The target is the path of the last good load, although UserPath now holds C:\OTHER.LST.
  // Restoring to UserPath would create a file under the refused name.
  EXPECT_EQ(
      machine->commands.back(),
      (std::vector<std::string>{"COPY", "KORV.BAK", std::string(userfile::kDefaultUserPath)}));
}

// A command that cannot act says so, or nothing at all, and writes and copies nothing.
TEST_F(ChangeTest, RefusedCommandsWriteNothing) {
  struct Case {
    const char* name;
    bool loaded;  // a file loaded and changed first, and its KORV.BAK removed
    void (*command)();
    int row;               // where the refusal shows; 0: the screen stays as it was
    std::string text;      // that row, blank-padded
    std::string next_row;  // the row below it, trimmed
    int sweeps;            // error cues
    std::size_t commands;  // command lines run by the command itself
  };
  // UNDO without a backup still runs one command line, the COPY that then fails. The other two
  // stop before any command, and CHANGE before a load shows and sounds nothing at all.
  const Case cases[] = {
      {"CHANGE before any load", false, userfile::ApplyColors, 0, "", "", 0, 0},
      {"UNDO without a backup", true, userfile::UndoCommand, 20,
       "UNDO FAILED - USER FILE NOT RESTORED", "File not found - KORV.BAK", 10, 1},
      {"UNDO before any load", false, userfile::UndoCommand, 1, "NO FILE LOADED YET!", "", 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshMachine();
    userfile::ResetState();
    if (c.loaded) {
      LoadRecords(4);
      SetRange("*");
      userfile::ApplyColors();
      // Removed only after the load and the change, so FileLoaded is still set and UNDO gets as
      // far as the copy.
      ASSERT_EQ(::unlink((drive / "KORV.BAK").c_str()), 0);
    } else {
      MakeBoard(3);
    }
    const std::string file = ReadFile(Board());
    // Everything is noted just before the command, because the load and change that prepare a case
    // have already written, copied and drawn on this machine.
    const std::string screen = machine->ScreenText();
    const int writes = machine->writes;
    const std::size_t tones = machine->Tones().size(), commands = machine->commands.size();
    c.command();
    // Puts the console's current contents on the host's screen, so text that a command wrote
    // without presenting it is compared as well.
    machine->Present(console::ScreenState(), true);
    EXPECT_TRUE(ReadFile(Board()) == file) << "the user file was written";
    EXPECT_EQ(machine->writes, writes);
    EXPECT_EQ(machine->commands.size() - commands, c.commands);
    EXPECT_EQ(ErrorSweeps(machine->Tones(), tones), c.sweeps);
    // Row 0 marks the silent refusal: the whole screen must be the same as before and no tone of
    // any kind may have been added, not just no error sweep.
    if (c.row == 0) {
      EXPECT_EQ(machine->ScreenText(), screen);
      EXPECT_EQ(machine->Tones().size(), tones);
    } else {
      EXPECT_EQ(Row(c.row), console::FixedField(c.text, 80));
      std::string below = Row(c.row + 1);
      while (!below.empty() && below.back() == ' ') below.pop_back();
      EXPECT_EQ(below, c.next_row);
    }
  }
}

}  // namespace
}  // namespace zuntest

namespace zuntest {
namespace {

TEST(StopWords, Table) {
  struct Case {
    const char* name;
    std::string words;
    const char* want;
  };
  const std::int64_t board = 585LL * 32767;
  const Case cases[] = {
      {"CHANGE in the middle", userfile::ChangeStopWords(17708, 1, 32766),
       "CHANGE stopped after record 17708 of 1 to 32766; KORV.BAK holds the file as it was "
       "loaded; zuncolor --undo puts it back"},
      {"CHANGE after its first record", userfile::ChangeStopWords(1, 1, 32766),
       "CHANGE stopped after record 1 of 1 to 32766; KORV.BAK holds the file as it was loaded; "
       "zuncolor --undo puts it back"},
      {"CHANGE before any record", userfile::ChangeStopWords(4, 5, 9),
       "CHANGE stopped before record 5 of 5 to 9; the user file is as it was loaded"},
      {"CHANGE of record 0 alone, before it", userfile::ChangeStopWords(-1, 0, 0),
       "CHANGE stopped before record 0 of 0 to 0; the user file is as it was loaded"},
      {"CHANGE done", userfile::ChangeStopWords(32766, 1, 32766), ""},
      {"CHANGE of no record", userfile::ChangeStopWords(0, 1, 0), ""},
      {"UNDO after its first MiB", userfile::UndoStopWords(1 << 20, board),
       "UNDO stopped after record 1791 of 0 to 32766; KORV.BAK holds the file as it was "
       "loaded; zuncolor --undo puts it back"},
      {"UNDO at a record's end", userfile::UndoStopWords(585 * 10, 585 * 20),
       "UNDO stopped after record 9 of 0 to 19; KORV.BAK holds the file as it was loaded; "
       "zuncolor --undo puts it back"},
      {"UNDO that was to replace the file", userfile::UndoStopWords(0, board),
       "UNDO stopped before it wrote the user file, which is as it was; KORV.BAK holds the file "
       "as it was loaded"},
      {"UNDO from KORV.BA1", userfile::UndoStopWords(585 * 10, 585 * 20, "KORV.BA1"),
       "UNDO stopped after record 9 of 0 to 19; KORV.BA1 holds the file as it was loaded; "
       "zuncolor --undo puts it back"},
      {"UNDO done", userfile::UndoStopWords(board, board), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.words, c.want) << c.name;
}

}  // namespace
}  // namespace zuntest
