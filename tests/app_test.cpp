// Whole runs of the shell, display detection and the title screen on the scripted host.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "app/batch.h"
#include "app/detect.h"
#include "app/shell.h"
#include "app/title.h"
#include "console/console.h"
#include "console/text.h"
#include "tests/test_support.h"
#include "tools/userfile_gen.h"
#include "userfile/undo.h"

namespace zuntest {
namespace {

host::Registers Answer(int number, const host::Registers& in, std::uint16_t al_1a, std::uint16_t bl,
                       std::uint16_t ega_bx, std::uint16_t equipment) {
  host::Registers out = in;
  if (number == 0x10 && in.ax == 0x1A00) {
    out.ax = static_cast<std::uint16_t>((in.ax & 0xFF00) | al_1a);
    out.bx = bl;
  } else if (number == 0x10 && in.ax == 0x1200) {
    out.bx = ega_bx;
  } else if (number == 0x11) {
    out.ax = equipment;
  }
  return out;
}

class ShellTest : public HostTest {
 protected:
  void Start(const std::string& sound = "N") {
    for (const host::Key& key : StartKeys(sound)) machine->AddKey(0, key);
  }
};

TEST_F(ShellTest, StartUpShowsTheMenuAndTheStatusLine) {
  machine->bios = [](int n, const host::Registers& in) { return Answer(n, in, 0x1A, 8, 0, 0); };
  std::string detected;
  machine->on_wait = [&detected](const host::ScriptedHost& h) {
    if (h.Text(2, 1, 17) == "Sound on? (Y/N) :" && detected.empty()) detected = h.TextRow(1);
  };
  Start();
  Keys({"e"});
  EXPECT_EQ(RunProgram(), 0);
  EXPECT_EQ(detected, console::FixedField("Detected a ColorVGA video board.", 80));
  EXPECT_EQ(Text(15, 1, 30), "             RECORDS 1 TO 1   ");
  EXPECT_EQ(Row(16), std::string(80, ' '));
  EXPECT_EQ(Text(7, 18, 23), "ZUN GLOBAL COLOR EDITOR");
  EXPECT_EQ(Text(12, 15, 4), "EXIT");
  EXPECT_EQ(machine->AttrRow(12, 15, 1)[0], 0x1B);  // the bar stays on EXIT
  EXPECT_EQ(Text(25, 75, 4), "WAIT");
  EXPECT_TRUE(failure.empty());
}

TEST_F(ShellTest, SoundAnswers) {
  const std::pair<std::string, int> cases[] = {{"N", 0}, {"n", 0}, {"", 1}, {"Y", 1},
                                               {"y", 1}, {"x", 1}, {" ", 1}};
  for (const auto& [answer, sound] : cases) {
    SCOPED_TRACE("answer '" + answer + "'");
    FreshMachine();
    Start(answer);
    Keys({"e"});
    EXPECT_EQ(RunProgram(), 0);
    EXPECT_EQ(console::SoundOn, sound);
    // The pick of EXIT is the only cue: silent with sound off.
    EXPECT_EQ(machine->Tones().size(), sound ? 10u : 0u);
  }
}

TEST_F(ShellTest, CommandsBeforeAnyLoad) {
  Start("Y");
  Keys({"c", "u", "\r", "w", "*", "\r", "e"});
  EXPECT_EQ(RunProgram(), 0);
  // CHANGE does nothing; UNDO twice (Enter starts on UNDO) gives its message and buzz.
  // Each pick sounds a rising sweep (R), each buzz ten falling ones (F).
  EXPECT_EQ(Row(1), console::FixedField("NO FILE LOADED YET!", 80));
  EXPECT_EQ(SweepKinds(machine->Tones()),
            "RR" + std::string(10, 'F') + "R" + std::string(10, 'F') + "RR");
  EXPECT_EQ(Text(15, 14, 24), "CHANGING RECORDS 1 TO 0 ");
  EXPECT_TRUE(machine->commands.empty());
}

TEST_F(ShellTest, WholeJobFromLoadToUndo) {
  std::filesystem::create_directories(drive / "ZUN/GFILES");
  const std::string data = tools::MakeUserFile(12, 21);
  WriteFile(drive / "ZUN/GFILES/USER.LST", data);
  Start();
  Keys({"l", "\r", "w", "2", ":", "1", "1", "\r", "c"});
  Keys({"e"}, 30.0);
  EXPECT_EQ(RunProgram(), 0);
  const std::string changed = ReadFile(drive / "ZUN/GFILES/USER.LST");
  EXPECT_EQ(changed.size(), data.size());
  for (int r = 0; r < 12; ++r) {
    const std::string block = changed.substr(585 * r + 549, 20);
    EXPECT_EQ(block, r >= 2 ? data.substr(549, 20) : data.substr(585 * r + 549, 20)) << r;
  }
  EXPECT_EQ(Text(15, 14, 26), "CHANGING RECORDS 2 TO 11  ");
  EXPECT_EQ(Text(20, 1, 8), "FINISHED");

  // UNDO puts it back.
  FreshMachine();
  Start();
  Keys({"l", "\r", "u", "e"});
  EXPECT_EQ(RunProgram(), 0);
  EXPECT_EQ(ReadFile(drive / "ZUN/GFILES/USER.LST"), changed);  // the new load backed it up
}

TEST_F(ShellTest, AFailureEndsTheRunWithItsLine) {
  // A service that fails in a way no command handles ends the run with status 1 and its line.
  machine->bios = [](int, const host::Registers&) -> host::Registers {
    throw console::Failure("Device I/O error");
  };
  EXPECT_EQ(RunProgram(true), 1);
  EXPECT_EQ(failure, "Device I/O error");
  // So does an out-of-range value handed to the console.
  EXPECT_THROW(console::Locate(26, 1), console::Failure);
  EXPECT_THROW(console::SetColor(40, 0), console::Failure);
}

struct DetectCase {
  const char* name;
  std::uint16_t al, bl, ega_bx, equipment;
  bool hercules;
  const char* adapter;
};

TEST_F(ShellTest, DetectionTable) {
  const DetectCase cases[] = {
      {"VGA BL 1", 0x1A, 1, 0x10, 0, false, "MDPA     "},
      {"VGA BL 2", 0x1A, 2, 0x10, 0, false, "CGA      "},
      {"VGA BL 4", 0x1A, 4, 0x10, 0, false, "ColorEGA "},
      {"VGA BL 5", 0x1A, 5, 0x10, 0, false, "MonoEGA  "},
      {"VGA BL 7", 0x1A, 7, 0x10, 0, false, "MonoVGA  "},
      {"VGA BL 8", 0x1A, 8, 0x10, 0, false, "ColorVGA "},
      {"VGA BL 11", 0x1A, 11, 0x10, 0, false, "MonoMCGA "},
      {"VGA BL 10", 0x1A, 10, 0x10, 0, false, "ColorMCGA"},
      {"VGA BL 12", 0x1A, 12, 0x10, 0, false, "ColorMCGA"},
      {"VGA BL 0", 0x1A, 0, 0x10, 0, false, "CGA      "},
      {"VGA BL 6", 0x1A, 6, 0x10, 0, false, "CGA      "},
      {"VGA BL FF", 0x1A, 0xFF, 0x10, 0, false, "CGA      "},
      {"EGA BH 0", 0x00, 0, 0x0003, 0, false, "ColorEGA "},
      {"EGA BH 1", 0x00, 0, 0x0103, 0, false, "MonoEGA  "},
      {"equipment 10h", 0x00, 0, 0x10, 0x10, false, "CGA      "},
      {"equipment 20h", 0x00, 0, 0x10, 0x20, false, "CGA      "},
      {"equipment 30h", 0x00, 0, 0x10, 0x30, true, "MDPA     "},
      {"equipment 00h, probe refused", 0x00, 0, 0x10, 0x00, false, "Unknown  "},
      {"equipment 00h, probe accepted", 0x00, 0, 0x10, 0x00, true, "Hercules "},
  };
  for (const DetectCase& c : cases) {
    SCOPED_TRACE(c.name);
    host::ScriptedHost& fresh = FreshMachine();
    fresh.hercules_available = c.hercules;
    fresh.bios = [c](int n, const host::Registers& in) {
      return Answer(n, in, c.al, c.bl, c.ega_bx, c.equipment);
    };
    console::Locate(10, 10);
    console::Write("before");
    EXPECT_EQ(app::DetectDisplay(), c.adapter);
    fresh.Present(console::ScreenState(), true);
    const bool probed = std::string(c.adapter) == "Hercules ";
    EXPECT_EQ(fresh.Text(10, 10, 6), probed ? "      " : "before");
    EXPECT_EQ(fresh.mode_switches.size(), probed ? 2u : 0u);
    // The input block starts all zero and only AX and BX are ever set.
    for (const host::Registers& in : fresh.interrupt_inputs) {
      EXPECT_EQ(in.cx | in.dx | in.bp | in.si | in.di | in.flags, 0);
    }
    EXPECT_EQ(fresh.interrupt_inputs[0].ax, 0x1A00);
    if (fresh.interrupt_inputs.size() > 1) {
      EXPECT_EQ(fresh.interrupt_inputs[1].ax, 0x1200);
      EXPECT_EQ(fresh.interrupt_inputs[1].bx, 0x0010);
    }
  }
}

class TitleTest : public HostTest {};

TEST_F(TitleTest, LayoutAndLetters) {
  std::string title_rows[5], tagline_rows[3], row10;
  machine->on_wait = [&](const host::ScriptedHost& h) {
    if (!row10.empty()) return;
    for (int r = 0; r < 5; ++r) {
      for (int c = 1; c <= 80; ++c) title_rows[r] += static_cast<char>(h.Shown().At(5 + r, c).ch);
    }
    for (int r = 0; r < 3; ++r) {
      for (int c = 1; c <= 80; ++c)
        tagline_rows[r] += static_cast<char>(h.Shown().At(16 + r, c).ch);
    }
    row10 = h.TextRow(10);
  };
  Keys({"x"});
  app::ShowTitle();
  const std::string allowed = "\xB6\xB7\xBA\xBD\xC4\xC7\xD0\xD2\xD3\xD6 ";
  for (const std::string& row : title_rows) {
    EXPECT_EQ(row.find_first_not_of(allowed), std::string::npos);
    EXPECT_EQ(row.find_first_not_of(' ', 69), std::string::npos);
  }
  EXPECT_NE(title_rows[0][0], ' ');
  EXPECT_NE(title_rows[4].find_last_not_of(' '), std::string::npos);
  EXPECT_EQ(row10, console::FixedField("  (version 2.6)", 80));
  const std::string allowed_tagline = allowed + ".";
  for (int r = 0; r < 3; ++r) {
    const std::string& row = tagline_rows[r];
    // The 41 columns of letters stand centred in columns 15 to 61, from column 18 to 58
    // (the final L has no foot on its top row); the full stops fill the middle row's span.
    const std::size_t first[] = {17, 14, 17}, last[] = {56, 60, 57};
    EXPECT_EQ(row.find_first_not_of(' '), first[r]) << "row " << r;
    EXPECT_EQ(row.find_last_not_of(' '), last[r]) << "row " << r;
    EXPECT_EQ(row.find_first_not_of(allowed_tagline), std::string::npos);
    if (r != 1) {
      EXPECT_EQ(row.find('.'), std::string::npos);
    }
  }
  // Full stops stand exactly in the middle row's columns that no row draws in.
  for (int c = 14; c <= 60; ++c) {
    const bool gap = tagline_rows[0][c] == ' ' && tagline_rows[2][c] == ' ' &&
                     (tagline_rows[1][c] == ' ' || tagline_rows[1][c] == '.');
    EXPECT_EQ(tagline_rows[1][c] == '.', gap) << "column " << c + 1;
  }
  EXPECT_EQ(Text(20, 18, 40), std::string(40, ' '));
  EXPECT_FALSE(machine->KeysLeft());
}

// The marquee's window shows the text's characters in order, two blanks after its end, and
// starts over after 200 steps: the text's 198 characters and the blanks.
TEST_F(TitleTest, MarqueeShowsItsTextInOrderEvery200Steps) {
  std::vector<std::string> windows;
  machine->on_wait = [&windows](const host::ScriptedHost& h) {
    windows.push_back(h.Text(20, 18, 40));
  };
  machine->AddKey(20.15, "x");
  app::ShowTitle();
  ASSERT_GE(windows.size(), 201u);
  const std::string cycle = std::string(app::kTitleMarquee) + "  ";
  const std::string twice = cycle + cycle;
  for (std::size_t step = 0; step < windows.size(); ++step) {
    const std::size_t from = step % 200;
    ASSERT_LT(from, cycle.size()) << "a cycle longer than the text and its blanks";
    EXPECT_EQ(windows[step], twice.substr(from, 40)) << "step " << step;
  }
  for (std::size_t step = 1; step < 200; ++step) EXPECT_NE(windows[step], windows[0]) << step;
}

TEST_F(TitleTest, KeysEndItAndDoNotReachTheSoundQuestion) {
  // An extended key typed early ends the screen after the first step.
  Keys({kUp, "\r", "e"});
  std::string sound_field;
  machine->on_wait = [&sound_field](const host::ScriptedHost& h) {
    if (h.Text(2, 1, 17) == "Sound on? (Y/N) :" && sound_field.empty()) {
      sound_field = h.Text(2, 18, 1);
    }
  };
  EXPECT_EQ(RunProgram(), 0);
  EXPECT_EQ(sound_field, " ");     // the field started empty: the arrow did not reach it
  EXPECT_EQ(console::SoundOn, 1);  // Enter alone answered it
}

TEST_F(TitleTest, BlockLetterWidths) {
  EXPECT_EQ(app::BlockLetters("ZUN GLOBAL COLOR EDITOR", true)[0].size(), 69u);
  const auto tagline = app::BlockLetters("COLORS FOR ALL", false);
  EXPECT_EQ(tagline.size(), 3u);
  EXPECT_EQ(tagline[0].size(), 41u);
}

}  // namespace
}  // namespace zuntest

namespace zuntest {
namespace {

// The whole screen after a load, a range and a CHANGE, as the operator sees it.
TEST_F(ShellTest, GoldenScreenAfterAChange) {
  std::filesystem::create_directories(drive / "ZUN/GFILES");
  WriteFile(drive / "ZUN/GFILES/USER.LST", tools::MakeUserFile(10, 5));
  Start();
  Keys({"l", "\r", "w", "3", ":", "7", "\r", "c", "e"});
  EXPECT_EQ(RunProgram(), 0);
  const char* const golden[] = {
      "B/W  Colors =                           0  1  2  3  4  5  6  7  8  9",
      "ANSI Colors =                           0  1  2  3  4  5  6  7  8  9",
      "There are 10  user records.",
      "",
      "",
      "               ┌─────────────────────────┐",
      "               │ ZUN GLOBAL COLOR EDITOR │",
      "           ┌───┴─────────────────────────┴───┐",
      "           │  LOAD FILE                      │",
      "           │  WHO TO CHANGE                  │",
      "           │  CHANGE                         │",
      "           │  EXIT                           │",
      "           │  UNDO                           │",
      "           └                                 ┘",
      "             CHANGING RECORDS 3 TO 7",
      "",
      "",
      "",
      "",
      "FINISHED",
      "",
      "",
      "",
      "",
      "                                                                          WAIT",
  };
  for (int row = 1; row <= 25; ++row) {
    std::string text = Row(row);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    EXPECT_EQ(text, golden[row - 1]) << "row " << row;
  }
}

// A CHANGE that fails says why on row 21, under its message on row 20.
TEST_F(ShellTest, ChangeFailureSaysWhyOnTheRowBelow) {
  struct Case {
    const char* name;
    std::function<void(host::ScriptedHost&)> fault;
    const char* row20;
    const char* row21;
  };
  const Case cases[] = {
      {"a file that may only be read", [](host::ScriptedHost& m) { m.force_read_only = true; },
       "CHANGE FAILED AT RECORD # 2", "Access denied - C:\\ZUN\\GFILES\\USER.LST"},
      {"a full disk at the third write",
       [](host::ScriptedHost& m) {
         m.fail_write_after = 2;
         m.write_failure = host::FileStatus::kNoSpace;
       },
       "CHANGE FAILED AT RECORD # 4", "Disk full - C:\\ZUN\\GFILES\\USER.LST"},
      {"an I/O error",
       [](host::ScriptedHost& m) {
         m.fail_write_after = 0;
         m.write_failure = host::FileStatus::kIoError;
       },
       "CHANGE FAILED AT RECORD # 2", "I/O error - C:\\ZUN\\GFILES\\USER.LST"},
      {"a file system mounted read-only",
       [](host::ScriptedHost& m) {
         m.fail_write_after = 0;
         m.write_failure = host::FileStatus::kReadOnlyFs;
       },
       "CHANGE FAILED AT RECORD # 2", "Read-only file system - C:\\ZUN\\GFILES\\USER.LST"},
  };
  std::filesystem::create_directories(drive / "ZUN/GFILES");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshMachine();
    app::ResetState();
    WriteFile(drive / "ZUN/GFILES/USER.LST", tools::MakeUserFile(8, 3));
    // The load only reads, so the faults of writes leave it whole.
    c.fault(*machine);
    Start();
    Keys({"l", "\r", "w", "2", ":", "7", "\r", "c", "e"});
    EXPECT_EQ(RunProgram(), 0);
    EXPECT_EQ(Row(20), console::FixedField(c.row20, 80));
    EXPECT_EQ(Row(21), console::FixedField(c.row21, 80));
  }
}

// Rows 20 and 21 never keep the tail of an earlier, longer message: after a failed UNDO and
// a failed CHANGE, a CHANGE shows its progress and FINISHED alone. A progress line's own
// last digit behind FINISHED stays, as the five-digit case shows elsewhere.
TEST_F(ShellTest, RowsTwentyAndTwentyOneKeepNothingOfAnEarlierMessage) {
  std::filesystem::create_directories(drive / "ZUN/GFILES");
  WriteFile(drive / "ZUN/GFILES/USER.LST", tools::MakeUserFile(12, 4));
  // UNDO finds no KORV.BAK.
  machine->before_command = [this](const std::vector<std::string>& words) {
    if (words[1] == "KORV.BAK") std::filesystem::remove(drive / "KORV.BAK");
  };
  machine->RecordFrames();
  Start();
  Keys({"l", "\r", "w", "2", ":", "5", "\r", "u", "c"});
  Keys({"e"}, 30.0);
  EXPECT_EQ(RunProgram(), 0);
  bool undo_failed = false;
  int progress_frames = 0;
  for (const host::Frame* frame : machine->Frames()) {
    const std::string row20 = host::ScriptedHost::FrameText(*frame, 20);
    const std::string row21 = host::ScriptedHost::FrameText(*frame, 21);
    if (row20.starts_with("UNDO FAILED")) undo_failed = true;
    if (!undo_failed || !row20.starts_with("Changed Record #")) continue;
    ++progress_frames;
    EXPECT_EQ(row20.substr(19), std::string(61, ' ')) << row20;
    EXPECT_EQ(row21, std::string(80, ' ')) << row21;
  }
  EXPECT_TRUE(undo_failed);
  EXPECT_GT(progress_frames, 0);
  EXPECT_EQ(Row(20), console::FixedField("FINISHED", 80));
  EXPECT_EQ(Row(21), std::string(80, ' '));

  // A failed CHANGE, then one that works.
  FreshMachine();
  app::ResetState();
  Start();
  Keys({"l", "\r", "w", "3", ":", "4", "\r", "c"});
  Keys({"w", "*", "\r", "c"}, 10.0);
  Keys({"e"}, 30.0);
  machine->force_read_only = true;
  machine->on_present = [this](const host::ScriptedHost&) {
    if (machine->Now() >= 10.0) machine->force_read_only = false;
  };
  EXPECT_EQ(RunProgram(), 0);
  EXPECT_EQ(Row(20), console::FixedField("FINISHED", 80));
  EXPECT_EQ(Row(21), std::string(80, ' '));
}

}  // namespace
}  // namespace zuntest

namespace zuntest {
namespace {

// What a run shows on the rows that LOAD FILE, CHANGE and UNDO write: 1 to 3, 20 and 21.
struct CommandRows {
  std::string rows[5];
};

class MessageRowsTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    std::filesystem::create_directories(drive / "ZUN/GFILES");
    std::filesystem::create_directories(drive / "adir");
    WriteFile(drive / "ZUN/GFILES/USER.LST", tools::MakeUserFile(120, 6));
    WriteFile(drive / "SMALL.LST", tools::MakeUserFile(3, 7));
  }
  // LOAD FILE with the field emptied and `path` typed; "" keeps the path shown.
  void LoadKeys(const std::string& path) {
    Keys({"l"});
    if (!path.empty()) {
      for (int i = 0; i < 40; ++i) Keys({kDel});
      Type(path);
    }
    Keys({"\r"});
  }
  // The rows at the end of a run of `keys` (after start-up, then EXIT).
  CommandRows RowsAfter(const std::function<void()>& keys) {
    Start();
    keys();
    Keys({"e"});
    EXPECT_EQ(RunProgram(), 0);
    CommandRows shown;
    const int rows[] = {1, 2, 3, 20, 21};
    for (int i = 0; i < 5; ++i) shown.rows[i] = Row(rows[i]);
    return shown;
  }
  static std::string Padded(const std::string& text) { return console::FixedField(text, 80); }
};

// Every refused load says why on row 2, in the colours of the other reasons, and row 3 keeps
// the count of the load still in force.
TEST_F(MessageRowsTest, ARefusedLoadSaysWhyOnRowTwo) {
  const std::string big = drive / "BIG.LST";
  WriteFile(big, "");
  ASSERT_EQ(::truncate(big.c_str(), 585LL * 32768), 0);
  struct Case {
    const char* path;
    const char* row1;
    const char* row2;
  };
  const Case cases[] = {
      {"C:\\NOPE.LST", "INVALID FILE NAME", "File not found - C:\\NOPE.LST"},
      {"adir", "INVALID FILE NAME", "Is a directory - adir"},
      {"KORV.BAK", "INVALID FILE NAME", "KORV.BAK IS A BACKUP, NOT A USER FILE"},
      {"/proc/self/status", "INVALID FILE NAME", "Not a regular file - /proc/self/status"},
      {"C:\\BIG.LST", "FILE TOO LARGE", "32768 records, at most 32767"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    FreshMachine();
    app::ResetState();
    const CommandRows shown = RowsAfter([&] {
      LoadKeys("");
      LoadKeys(c.path);
    });
    EXPECT_EQ(shown.rows[0], Padded(c.row1));
    EXPECT_EQ(shown.rows[1], Padded(c.row2));
    EXPECT_EQ(shown.rows[2], Padded("There are 120  user records."));
    EXPECT_EQ(shown.rows[3], Padded(""));
    EXPECT_EQ(shown.rows[4], Padded(""));
    // As BACKUP FAILED's reason and CHANGE's: the pair the menu leaves, light grey on black.
    EXPECT_EQ(machine->AttrRow(2), std::vector<std::uint8_t>(80, 7));
  }
}

// Rows 1 to 3 show only the last command's text: a shorter count after a longer one, a
// failed load that leaves nothing loaded, a load after a refused one, and NO FILE LOADED YET!
// after a reason on row 2.
TEST_F(MessageRowsTest, RowsKeepNothingOfAnEarlierCommand) {
  struct Case {
    const char* name;
    std::function<void()> keys;
    bool loaded;  // rows 1 and 2 show swatches after their labels
    const char* row1;
    const char* row2;
    const char* row3;
  };
  // A KORV.BAK that is no regular file refuses the backup.
  const auto refuse_backup = [this](const std::vector<std::string>& words) {
    if (words[1] != "C:\\SMALL.LST") return;
    std::filesystem::remove(drive / "KORV.BAK");
    std::filesystem::create_directory(drive / "KORV.BAK");
  };
  const Case cases[] = {
      {"a shorter count after a longer one",
       [this] {
         LoadKeys("");
         LoadKeys("C:\\SMALL.LST");
       },
       true, "B/W  Colors =", "ANSI Colors =", "There are 3  user records."},
      {"a load after a refused one",
       [this] {
         LoadKeys("C:\\NOPE.LST");
         LoadKeys("C:\\SMALL.LST");
       },
       true, "B/W  Colors =", "ANSI Colors =", "There are 3  user records."},
      {"NO FILE LOADED YET! after a refused load",
       [this] {
         LoadKeys("C:\\NOPE.LST");
         Keys({"u"});
       },
       false, "NO FILE LOADED YET!", "", ""},
      {"a failed backup unloads the earlier load",
       [this, &refuse_backup] {
         LoadKeys("");
         machine->before_command = refuse_backup;
         LoadKeys("C:\\SMALL.LST");
       },
       false, "BACKUP FAILED - FILE NOT LOADED", "Access denied - KORV.BAK", ""},
      {"NO FILE LOADED YET! after a failed backup",
       [this, &refuse_backup] {
         LoadKeys("");
         machine->before_command = refuse_backup;
         LoadKeys("C:\\SMALL.LST");
         Keys({"u"});
       },
       false, "NO FILE LOADED YET!", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshMachine();
    app::ResetState();
    std::filesystem::remove_all(drive / "KORV.BAK");
    const CommandRows shown = RowsAfter(c.keys);
    if (c.loaded) {
      EXPECT_EQ(shown.rows[0].substr(0, 13), c.row1);
      EXPECT_EQ(shown.rows[1].substr(0, 13), c.row2);
    } else {
      EXPECT_EQ(shown.rows[0], Padded(c.row1));
      EXPECT_EQ(shown.rows[1], Padded(c.row2));
    }
    EXPECT_EQ(shown.rows[2], Padded(c.row3));
    EXPECT_EQ(shown.rows[3], Padded(""));
    EXPECT_EQ(shown.rows[4], Padded(""));
  }
}

// The message runs two columns onto row 2 and ends the line there, as it always has.
TEST_F(MessageRowsTest, NoFileLoadedYetKeepsItsCursor) {
  userfile::ShowReason(2, userfile::kBackupInUse);
  userfile::UndoCommand();
  EXPECT_EQ(console::CursorRow(), 3);
  EXPECT_EQ(console::CursorColumn(), 1);
  machine->Present(console::ScreenState(), true);
  EXPECT_EQ(Row(1), Padded("NO FILE LOADED YET!"));
  EXPECT_EQ(Row(2), Padded(""));
}

}  // namespace
}  // namespace zuntest

namespace zuntest {
namespace {

// An end signal during CHANGE stops it after the record in hand; the run then ends by that
// signal, with the words that say where it stopped, the last progress line on row 20.
TEST_F(ShellTest, AnEndSignalStopsChangeAfterARecord) {
  struct Case {
    const char* name;
    bool batch;
    int after_writes;  // the signal comes after this many of CHANGE's writes
    int sig;
    const char* words;
    int last_changed;
  };
  const Case cases[] = {
      {"in the middle", false, 3, 2,
       "CHANGE stopped after record 4 of 2 to 11; KORV.BAK holds the file as it was loaded; "
       "zuncolor --undo puts it back",
       4},
      {"in the middle, batch", true, 3, 15,
       "CHANGE stopped after record 4 of 2 to 11; KORV.BAK holds the file as it was loaded; "
       "zuncolor --undo puts it back",
       4},
      {"after the last record: nothing was cut short", false, 10, 1, "", 11},
  };
  std::filesystem::create_directories(drive / "ZUN/GFILES");
  const std::string original = tools::MakeUserFile(12, 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshMachine();
    app::ResetState();
    WriteFile(drive / "ZUN/GFILES/USER.LST", original);
    machine->end_signal_after_writes = c.after_writes;
    machine->end_signal = c.sig;
    std::optional<console::ProgramEnd> end;
    try {
      if (c.batch) {
        app::BatchRequest request;
        request.command = app::BatchCommand::kChange;
        request.range = "2:11";
        request.path = std::string(userfile::kDefaultUserPath);
        app::BatchOutput output;
        app::RunBatch(*machine, request, output);
      } else {
        Start();
        Keys({"l", "\r", "w", "2", ":", "1", "1", "\r", "c", "e"});
        RunProgram();
      }
    } catch (const console::ProgramEnd& ended) {
      end = ended;
    }
    ASSERT_TRUE(end.has_value()) << "the run did not end by the signal";
    // Until the run has ended by it, a second Ctrl-C must not end it before the words.
    EXPECT_TRUE(machine->EndSignalsHeld());
    EXPECT_EQ(end->signal, c.sig);
    EXPECT_EQ(end->status, 128 + c.sig);
    EXPECT_EQ(end->words, c.words);
    EXPECT_TRUE(ReadFile(drive / "ZUN/GFILES/USER.LST") == Changed(original, 2, c.last_changed))
        << "other records than 2 to " << c.last_changed << " were written";
    if (!c.batch) {
      EXPECT_EQ(Row(20),
                console::FixedField("Changed Record # " + std::to_string(c.last_changed), 80));
    }
  }
  // Without a signal the work lets them in again when it ends.
  FreshMachine();
  app::ResetState();
  WriteFile(drive / "ZUN/GFILES/USER.LST", original);
  Start();
  Keys({"l", "\r", "w", "*", "\r", "c", "u", "e"});
  EXPECT_EQ(RunProgram(), 0);
  EXPECT_FALSE(machine->EndSignalsHeld());
  EXPECT_EQ(ReadFile(drive / "ZUN/GFILES/USER.LST"), original);
}

}  // namespace
}  // namespace zuntest
