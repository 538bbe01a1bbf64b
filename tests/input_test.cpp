// Input that is no key (mouse and focus reports, endless sequences), and waits whose wall
// clock jumps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell.h"
#include "console/console.h"
#include "console/sound.h"
#include "host/terminal/key_decoder.h"
#include "tests/test_support.h"
#include "ui/lineinput.h"

namespace zuntest {
namespace {

struct DecodeCase {
  const char* name;
  std::vector<std::string> reads;
  std::vector<host::Key> keys;
};

std::vector<host::Key> DecodeAll(const std::vector<std::string>& reads) {
  host::KeyDecoder decoder;
  std::vector<host::Key> keys;
  for (const std::string& bytes : reads) decoder.Feed(bytes, keys);
  return keys;
}

// A terminal left in mouse mode by another program reports clicks; they must never be
// taken for keys, whatever bytes their coordinates make.
TEST(KeyDecoderReports, MouseAndFocusReportsAreNoKeys) {
  const host::Key up = host::Key::Extended(host::Scan::kUp);
  const DecodeCase cases[] = {
      // X10: ESC [ M and three bytes, each 32 + a value; a click at column 35 ("C").
      {"X10 press", {"\x1b[M C*w"}, {"w"}},
      {"X10 release", {"\x1b[M#C*w"}, {"w"}},
      {"X10 at column 53 and 37", {"\x1b[M U*\x1b[M#E*"}, {}},
      {"X10 split across reads", {"\x1b[M", " ", "C", "*e"}, {"e"}},
      {"X10 with high coordinates", {"\x1b[M \xff\xc3u"}, {"u"}},
      {"X10 then an arrow", {"\x1b[M C*\x1b[A"}, {up}},
      {"SGR press", {"\x1b[<0;35;12Me"}, {"e"}},
      {"SGR release", {"\x1b[<0;35;12me"}, {"e"}},
      {"SGR split", {"\x1b[<0;3", "5;12", "Mc"}, {"c"}},
      {"urxvt", {"\x1b[32;35;12Mu"}, {"u"}},
      {"focus in and out", {"\x1b[I\x1b[Ol"}, {"l"}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeAll(c.reads), c.keys);
  }
}

// A sequence is cut at a fixed length: its bytes from there to its end are dropped, and a
// key that follows it still comes through.
TEST(KeyDecoderReports, OverlongSequencesAreDroppedWhole) {
  std::string endless = "\x1b[";
  for (int i = 0; i < 40; ++i) endless += "1;";
  const DecodeCase cases[] = {
      {"long CSI ending like an arrow", {endless + "A"}, {}},
      {"long CSI then a key", {endless + "~e"}, {"e"}},
      {"long CSI fed a byte at a time", {}, {"w"}},
      {"short CSI still decodes",
       {"\x1b[1;1;1;1;1;1;1;1;1;1;1;1;1;5A"},
       {host::Key::Extended(host::Scan::kUp)}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> reads = c.reads;
    if (reads.empty()) {
      for (char byte : endless + "~w") reads.emplace_back(1, byte);
    }
    EXPECT_EQ(DecodeAll(reads), c.keys);
  }
}

std::vector<host::Key> Pasted(const std::string& text) {
  std::vector<host::Key> keys;
  for (char byte : text) keys.push_back(host::Key::Pasted(byte));
  keys.push_back(host::Key::PasteEnd());
  return keys;
}

std::vector<host::Key> operator+(std::vector<host::Key> a, const std::vector<host::Key>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Text between the bracketed-paste marks is pasted text, whatever bytes it holds; the keys
// around it are keys.
TEST(KeyDecoderReports, BracketedPasteIsPastedText) {
  const host::Key up = host::Key::Extended(host::Scan::kUp);
  const DecodeCase cases[] = {
      {"text and line ends",
       {"\x1b[200~ab\r\nc\x1b[201~x"},
       Pasted("ab\r\rc") + std::vector<host::Key>{"x"}},
      {"marks split across reads",
       {"\x1b[20", "0~a", "b\x1b[2", "01~", "\x1b[A"},
       Pasted("ab") + std::vector<host::Key>{up}},
      {"sequences inside are text",
       {"\x1b[200~\x1b[A\x1b[M C*\x1b[201~"},
       Pasted("\x1b[A\x1b[M C*")},
      {"UTF-8 inside", {"\x1b[200~\xc3\xa9\x1b[201~"}, Pasted("\x82")},
      {"an empty paste", {"\x1b[200~\x1b[201~e"}, Pasted("") + std::vector<host::Key>{"e"}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeAll(c.reads), c.keys);
  }
}

class PasteTest : public HostTest {};

// At the menu a paste is never keys: it is dropped whole with the falling cue once, here
// from a terminal whose pasted lines would otherwise be read as P, A, T, H, Enter, C, ...
TEST_F(PasteTest, TheMenuDropsAPasteWithOneFallingCue) {
  for (const host::Key& key : StartKeys("Y")) machine->AddKey(0, key);
  machine->AddPaste(1.0, "path\ncd /srv/board\nexit\n");
  machine->AddKey(2.0, "e");
  EXPECT_EQ(RunProgram(), 0);
  EXPECT_EQ(SweepKinds(machine->Tones()), "FR");  // the paste refused, then EXIT picked
  EXPECT_GE(machine->Now(), 2.0);
  EXPECT_EQ(machine->commands.size(), 0u) << "a command ran";
}

// A paste whose end never came (lost while the terminal was too small, or cut off) holds
// the menu no longer than the next key, or a second.
TEST_F(PasteTest, APasteWithoutItsEndHoldsTheMenuBriefly) {
  for (const host::Key& key : StartKeys("Y")) machine->AddKey(0, key);
  for (char byte : std::string("cu")) machine->AddKey(1.0, host::Key::Pasted(byte));
  machine->AddKey(1.5, "e");  // taken as the menu's key in place of the lost end
  EXPECT_EQ(RunProgram(), 0);
  EXPECT_EQ(SweepKinds(machine->Tones()), "R");
  EXPECT_DOUBLE_EQ(machine->Tones().front().start_s, 1.5);

  FreshMachine();
  app::ResetState();
  for (const host::Key& key : StartKeys("Y")) machine->AddKey(0, key);
  for (char byte : std::string("cu")) machine->AddKey(1.0, host::Key::Pasted(byte));
  machine->AddKey(5.0, "e");
  EXPECT_EQ(RunProgram(), 0);
  EXPECT_EQ(SweepKinds(machine->Tones()), "FR");
  const double refused_s = machine->Tones().front().start_s;
  EXPECT_GE(refused_s, 2.0);
  EXPECT_LT(refused_s, 2.2) << "the cut-off paste held the menu";
}

// In a field, pasted text is typed up to the field's limit with its line ends dropped, and
// what does not fit is refused once a paste; only Enter typed accepts the field.
TEST_F(PasteTest, AFieldTakesAPasteUpToItsLimit) {
  console::SoundOn = 1;
  for (const host::Key& key : Pasted("abc\r\ndefghijklm") + Pasted("zz")) {
    machine->AddKey(0.5, key);
  }
  machine->AddKey(1.0, "\r");
  console::Locate(1, 40);
  std::string text = "C:\\X";
  const std::int16_t width = 10;
  ui::LineInput(text, width);
  EXPECT_EQ(text, "abcdefghij");
  EXPECT_GE(machine->Now(), 1.0) << "the paste accepted the field";
  EXPECT_EQ(ErrorSweeps(machine->Tones()), 2);
  EXPECT_EQ(machine->Tones().size(), 20u);
  EXPECT_EQ(Text(1, 40, 10), "abcdefghij");
}

// The end of summer time, or the clock set back, during a wait: the wait still ends after
// its own period. Midnight still counts as the time of day starting again.
class WallClockTest : public HostTest {};

TEST_F(WallClockTest, AStepNeverWaitsLongerThanItsPeriod) {
  struct Case {
    const char* name;
    double start_tod_s;
    double shift_at_s;
    double shift_s;
    double ends_at_s;  // virtual seconds
  };
  const Case cases[] = {
      {"an hour back", 36000.0, 0.05, -3600.0, 0.1},
      {"a second back", 36000.0, 0.05, -1.0, 0.1},
      {"an hour forward", 36000.0, 0.05, 3600.0, 0.1},
      {"across midnight", 86399.95, 1e9, 0, 0.1},
      {"back across midnight", 0.02, 0.05, -3600.0, 0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::ScriptedHost clock(drive.path(), c.start_tod_s);
    console::AttachHost(clock);
    clock.SetIdleLimit(1e6);
    clock.ShiftTimeOfDay(c.shift_at_s, c.shift_s);
    EXPECT_TRUE(console::WaitFrom(console::Timer(), 0.1));
    EXPECT_NEAR(clock.Now(), c.ends_at_s, 0.011);
  }
}

// The menu's help goes on stepping every tenth of a second when the clock goes back.
TEST_F(WallClockTest, TheMenuHelpKeepsMovingWhenTheClockGoesBack) {
  for (const host::Key& key : StartKeys("N")) machine->AddKey(0, key);
  machine->RecordFrames();
  machine->ShiftTimeOfDay(1.03, -3600.0);
  machine->AddKey(3.0, "e");
  EXPECT_EQ(RunProgram(), 0);
  std::vector<double> steps;
  std::string last;
  for (const host::Frame* f : machine->Frames()) {
    if (!f->urgent || f->at_s < 0.5 || f->at_s >= 3.0) continue;
    const std::string help = host::ScriptedHost::FrameText(*f, 14, 13, 33);
    if (help != last) steps.push_back(f->at_s);
    last = help;
  }
  ASSERT_GE(steps.size(), 20u);
  for (std::size_t i = 1; i < steps.size(); ++i) {
    EXPECT_NEAR(steps[i] - steps[i - 1], 0.1, 0.011) << "step at " << steps[i];
  }
}

}  // namespace
}  // namespace zuntest
