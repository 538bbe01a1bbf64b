// The real binary in a pseudo-terminal: input that is no key (mouse clicks, pastes),
// resizes at awkward moments, a terminal that reads nothing, and a sound device that takes
// nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_support.h"
#include "tests/vt_session.h"
#include "tools/userfile_gen.h"

namespace zuntest {
namespace {

bool Running(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == 0;
}

class TerminalInputTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(board / "ZUN/GFILES"); }
  std::string User() const { return board / "ZUN/GFILES/USER.LST"; }
  static void ToMenu(VtSession& vt, const std::string& sound = "n") { vt.ToMenu(sound); }
  static std::unique_ptr<VtSession> Traced(const std::string& dir,
                                           std::vector<std::string> strace_options) {
    std::vector<std::string> command = {"strace", "-f"};
    command.insert(command.end(), strace_options.begin(), strace_options.end());
    command.push_back(ZUNCOLOR_BINARY);
    return std::make_unique<VtSession>(dir, 25, 80,
                                       std::vector<std::pair<std::string, std::string>>{}, command);
  }
  TempDir board;
};

// A terminal that another program left in mouse mode: clicks over C, U and E of the menu
// (X10 reports put the column into a byte, 32 + column) change nothing and end nothing.
TEST_F(TerminalInputTest, MouseClicksAreNoKeys) {
  const std::string original = tools::MakeUserFile(30, 7);
  WriteFile(User(), original);
  VtSession vt(board.path(), 25, 80);
  ToMenu(vt);
  vt.LoadAndChooseAll();
  const std::string backup = ReadFile(board / "KORV.BAK");
  for (char column : {'C', 'U', 'E'}) {  // columns 35, 53 and 37
    vt.Send(std::string("\x1b[M ") + column + "*" + "\x1b[M#" + column + "*");
    vt.Send(std::string("\x1b[<0;") + std::to_string(column - 32) + ";10M");
    vt.Send(std::string("\x1b[<0;") + std::to_string(column - 32) + ";10m");
    vt.Send("\x1b[I\x1b[O");
  }
  vt.Settle(0.5);
  EXPECT_TRUE(Running(vt.pid())) << "a click ended the program";
  EXPECT_EQ(ReadFile(User()), original) << "a click changed the user file";
  EXPECT_EQ(ReadFile(board / "KORV.BAK"), backup);
  EXPECT_EQ(vt.ScreenText().find("FINISHED"), std::string::npos) << vt.ScreenText();
  vt.Send("e");
  EXPECT_EQ(vt.WaitExit(), 0);
}

// Bracketed paste: on from the start and off at the end; at the menu a paste is never keys,
// in the path field it is typed but never accepts the field.
TEST_F(TerminalInputTest, PastedTextIsNeverAMenuKeyAndNeverEntersAField) {
  const std::string original = tools::MakeUserFile(30, 8);
  WriteFile(User(), original);
  VtSession vt(board.path(), 25, 80);
  ToMenu(vt);
  vt.LoadAndChooseAll();
  vt.Settle(0.2);
  const std::string paste = "\x1b[200~path\ncd /srv/board\nexit\n\x1b[201~";
  vt.Send(paste);
  vt.Settle(0.5);
  EXPECT_TRUE(Running(vt.pid())) << "the paste ended the program";
  EXPECT_EQ(ReadFile(User()), original) << "the paste ran CHANGE";
  // In the path field: the paste is typed over the path, its line ends dropped; the field
  // stays open until Enter is pressed.
  vt.Send("l");
  ASSERT_TRUE(vt.WaitForText("ENTER FULL PATHNAME"));
  vt.Send("\x1b[200~zun\\gfiles\\user.lst\r\n\x1b[201~");
  vt.Settle(0.5);
  EXPECT_NE(vt.Row(1).find("zun\\gfiles\\user.lst"), std::string::npos) << vt.Row(1);
  // The field is still open: its mark (red) stands after the 19 pasted characters.
  const auto mark_shown = [&] { return VtSession::Index(vt.Cell(1, 59).bg) == 1; };
  EXPECT_TRUE(mark_shown()) << "the paste accepted the field";
  vt.Send("\x1b[3~\x1b[3~\x1b[3~\r");
  ASSERT_TRUE(vt.WaitFor([&] {
    return !mark_shown() &&
           vt.ScreenText().find("There are 30  user records.") != std::string::npos;
  })) << vt.ScreenText();
  vt.Send("e");
  EXPECT_EQ(vt.WaitExit(), 0);
  const std::string& raw = vt.raw();
  const std::size_t on = raw.find("\x1b[?2004h");
  const std::size_t off = raw.rfind("\x1b[?2004l");
  ASSERT_NE(on, std::string::npos) << "bracketed paste never turned on";
  ASSERT_NE(off, std::string::npos) << "bracketed paste never turned off";
  EXPECT_LT(on, off);
  EXPECT_EQ(raw.find("\x1b[?2004h", off), std::string::npos);
}

// Replies to terminal queries, as a terminal or a multiplexer sends them when any program
// of the session asks: strings that run to BEL or ST and whose bytes are never keys.
const std::pair<const char*, std::string> kReplies[] = {
    {"OSC colour report, ST", "\x1b]11;rgb:0c0c/1e1e/2c2c\x1b\\"},
    {"OSC colour report, BEL", "\x1b]11;rgb:0c0c/1e1e/2c2c\x07"},
    {"DCS XTVERSION", "\x1bP>|xterm(390)\x1b\\"},
    {"APC", "\x1b_Gi=31;OK\x1b\\"},
    {"PM", "\x1b^cue\x07"},
    {"SOS", "\x1bXcue\x1b\\"},
};

// During the title, at the menu and in the path field, no reply is a key: the title goes
// on, the menu runs no command, the field keeps its text; a string that never ends holds
// the keys for a second only.
TEST_F(TerminalInputTest, RepliesToQueriesAreNoKeys) {
  const std::string original = tools::MakeUserFile(30, 12);
  WriteFile(User(), original);
  VtSession vt(board.path(), 25, 80);
  ASSERT_TRUE(vt.WaitForText("(version 2.6)", 20)) << vt.ScreenText();
  for (const auto& [name, reply] : kReplies) vt.Send(reply);
  vt.Settle(0.5);
  EXPECT_EQ(vt.ScreenText().find("Sound on?"), std::string::npos) << "a reply ended the title";
  EXPECT_NE(vt.ScreenText().find("(version 2.6)"), std::string::npos) << vt.ScreenText();
  vt.Send(" ");
  ASSERT_TRUE(vt.WaitForText("Sound on? (Y/N) :")) << vt.ScreenText();
  vt.Send("n\r");
  ASSERT_TRUE(vt.WaitForText("RECORDS 1 TO 1")) << vt.ScreenText();
  vt.LoadAndChooseAll();
  const std::string backup = ReadFile(board / "KORV.BAK");
  for (const auto& [name, reply] : kReplies) {
    SCOPED_TRACE(name);
    vt.Send(reply);
    vt.Settle(0.3);
    ASSERT_TRUE(Running(vt.pid())) << "the reply ended the program";
    EXPECT_TRUE(ReadFile(User()) == original) << "the reply ran CHANGE";
    EXPECT_TRUE(ReadFile(board / "KORV.BAK") == backup) << "the reply ran a command";
    EXPECT_EQ(vt.ScreenText().find("FINISHED"), std::string::npos) << vt.ScreenText();
  }
  // In the path field: the replies type nothing, and Enter loads the path shown.
  vt.Send("l");
  ASSERT_TRUE(vt.WaitForText("ENTER FULL PATHNAME"));
  const std::string field = vt.Row(1);
  for (const auto& [name, reply] : kReplies) vt.Send(reply);
  vt.Settle(0.5);
  EXPECT_EQ(vt.Row(1), field) << "a reply typed into the field";
  vt.Send("\r");
  ASSERT_TRUE(vt.WaitForText("There are 30  user records.")) << vt.ScreenText();
  // A reply cut off: its bytes and what comes within the second are dropped, and a key
  // after it works.
  vt.Send("\x1b]11;rgb:0c0c/1e");
  vt.Settle(0.2);
  vt.Send("c");
  vt.Settle(1.5);
  EXPECT_TRUE(ReadFile(User()) == original) << "the cut reply's last byte ran CHANGE";
  vt.Send("e");
  EXPECT_EQ(vt.WaitExit(), 0);
}

// Pastes that break the rules: an end mark split across reads by a slow link, a paste cut
// off before its end, a paste that carries marks of its own.
TEST_F(TerminalInputTest, PastesWhoseMarksAreSplitLostOrNestedAreStillPastes) {
  const std::string original = tools::MakeUserFile(30, 13);
  WriteFile(User(), original);
  VtSession vt(board.path(), 25, 80);
  ToMenu(vt);
  // The end mark in two reads 0.4 s apart: the path is pasted, and Enter loads it.
  vt.Send("l");
  ASSERT_TRUE(vt.WaitForText("ENTER FULL PATHNAME"));
  vt.Send("\x1b[200~C:\\ZUN\\GFILES\\USER.LST\x1b[20");
  vt.Settle(0.4);
  vt.Send("1~");
  vt.Settle(0.2);
  vt.Send("\r");
  ASSERT_TRUE(vt.WaitForText("There are 30  user records.")) << vt.ScreenText();
  EXPECT_EQ(vt.Row(1).find("[201~"), std::string::npos) << vt.Row(1);
  // Cut off in the field: after a second of silence the paste is over, and Enter, 3 s
  // later, accepts the field.
  vt.Send("w");
  ASSERT_TRUE(vt.WaitForText("INPUT RANGE TO CHANGE"));
  vt.Send("\x1b[200~*");
  vt.Settle(3);
  vt.Send("\r");
  ASSERT_TRUE(vt.WaitForText("CHANGING RECORDS 1 TO")) << vt.ScreenText();
  vt.Settle(0.3);
  // A paste of a terminal log that holds marks of its own ends only at its own end.
  vt.Send(
      "\x1b[200~$ printf '\x1b[200~x\x1b[201~'c\r\x1b[200~\x1b[200~u\x1b[201~e\x1b[201~e"
      "\x1b[201~");
  vt.Settle(0.5);
  EXPECT_TRUE(Running(vt.pid())) << "the paste ended the program";
  EXPECT_TRUE(ReadFile(User()) == original) << "the paste ran CHANGE";
  // Cut off at the menu: 3 s later a key works again.
  vt.Send("\x1b[200~cu");
  vt.Settle(3);
  EXPECT_TRUE(ReadFile(User()) == original) << "the paste ran CHANGE";
  vt.Send("e");
  EXPECT_EQ(vt.WaitExit(), 0) << "the key was taken as pasted";
}

// A paste's end mark that comes while the terminal is too small still ends the paste, so
// that the field takes the next one.
TEST_F(TerminalInputTest, APasteEndsEvenWhileTheTerminalIsTooSmall) {
  WriteFile(User(), tools::MakeUserFile(5, 14));
  VtSession vt(board.path(), 25, 80);
  ToMenu(vt);
  vt.Send("l");
  ASSERT_TRUE(vt.WaitForText("ENTER FULL PATHNAME"));
  vt.Send("\x1b[200~" + std::string(50, 'A'));  // more than the field's 40 characters
  ASSERT_TRUE(vt.WaitFor([&] { return vt.Row(1).find(std::string(40, 'A')) != std::string::npos; }))
      << vt.Row(1);
  vt.Resize(24, 80);
  ASSERT_TRUE(vt.WaitForText("needs a terminal of at least 80 x 25")) << vt.ScreenText();
  vt.Send("\x1b[201~");
  vt.Settle(0.3);
  vt.Resize(25, 80);
  ASSERT_TRUE(vt.WaitForText("ENTER FULL PATHNAME")) << vt.ScreenText();
  vt.Send("\x7f");
  vt.Send("\x1b[200~B\x1b[201~");
  EXPECT_TRUE(vt.WaitFor([&] {
    return vt.Row(1).find(std::string(39, 'A') + "B") != std::string::npos;
  })) << "the next paste was dropped: "
      << vt.Row(1);
}

// Bracketed paste is asked for only where the terminal's entry says it has it: in its own
// strings, or xterm's for an xterm-compatible entry; never on a vt100.
TEST_F(TerminalInputTest, BracketedPasteOnlyWhereTheEntrySaysSo) {
  TempDir terminfo;
  const std::string source = terminfo / "paste.src";
  WriteFile(source,
            "zuntest-paste|a terminal with strings of its own for bracketed paste,\n"
            "\tam, cols#80, lines#25, cup=\\E[%i%p1%d;%p2%dH, clear=\\E[H\\E[J, sgr0=\\E[m,\n"
            "\tcr=\\r, bel=^G, BE=\\E[?2004;9h, BD=\\E[?2004;9l,\n");
  if (zuntest::Run({"tic", "-x", "-o", terminfo.path(), source}).status != 0) {
    GTEST_SKIP() << "tic (ncurses-bin) cannot build the entry to try";
  }
  struct Case {
    const char* term;
    const char* on;  // nullptr: never asked for
    const char* off;
  };
  const Case cases[] = {
      {"xterm-256color", "\x1b[?2004h", "\x1b[?2004l"},
      {"zuntest-paste", "\x1b[?2004;9h", "\x1b[?2004;9l"},
      {"vt100", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("TERM=") + c.term);
    VtSession vt(board.path(), 25, 80, {{"TERM", c.term}, {"TERMINFO", terminfo.path()}});
    ASSERT_TRUE(vt.WaitForText("(version 2.6)", 20)) << vt.ScreenText();
    vt.Send(" ");
    ASSERT_TRUE(vt.WaitForText("Sound on? (Y/N) :")) << vt.ScreenText();
    vt.Send("n\re");
    EXPECT_EQ(vt.WaitExit(), 0);
    if (c.on == nullptr) {
      EXPECT_EQ(vt.raw().find("\x1b[?2004"), std::string::npos) << "bracketed paste asked for";
      continue;
    }
    const std::size_t on = vt.raw().find(c.on);
    ASSERT_NE(on, std::string::npos) << "bracketed paste never turned on";
    EXPECT_NE(vt.raw().find(c.off, on), std::string::npos) << "bracketed paste never turned off";
  }
}

// A suspended program gives the terminal back with bracketed paste off, and takes it on
// again when it goes on.
TEST_F(TerminalInputTest, SuspendTurnsBracketedPasteOffAndResumeOnAgain) {
  VtSession vt(board.path(), 25, 80);
  ASSERT_TRUE(vt.WaitForText("(version 2.6)"));
  const std::size_t before = vt.raw().size();
  vt.Send("\x1a");  // Ctrl-Z; the test's process group is orphaned, so the stop is skipped
  std::size_t off = std::string::npos;
  ASSERT_TRUE(vt.WaitFor([&] {
    off = vt.raw().find("\x1b[?2004l", before);
    return off != std::string::npos && vt.raw().find("\x1b[?2004h", off) != std::string::npos;
  })) << "bracketed paste not turned off and on again";
  EXPECT_LT(off, vt.raw().find("\x1b[?25h", before)) << "off before the terminal is given back";
  vt.Send(" ");
  EXPECT_TRUE(vt.WaitForText("Sound on? (Y/N) :")) << vt.ScreenText();
}

// A resize of a terminal that is already big enough draws the whole screen again, and the
// program goes on.
TEST_F(TerminalInputTest, ResizeOfABigEnoughTerminalRedrawsAndGoesOn) {
  WriteFile(User(), tools::MakeUserFile(12, 9));
  VtSession vt(board.path(), 25, 80);
  ToMenu(vt);
  for (const auto& [rows, cols] : {std::pair{30, 100}, std::pair{25, 80}, std::pair{26, 81}}) {
    SCOPED_TRACE(std::to_string(cols) + " x " + std::to_string(rows));
    const std::size_t before = vt.raw().size();
    vt.Resize(rows, cols);
    ASSERT_TRUE(vt.WaitFor([&] { return vt.raw().find("\x1b[2J", before) != std::string::npos; }))
        << "no full redraw after the resize";
    ASSERT_TRUE(vt.WaitForText("ZUN GLOBAL COLOR EDITOR")) << vt.ScreenText();
    EXPECT_NE(vt.Row(9).find("│  LOAD FILE"), std::string::npos) << vt.ScreenText();
  }
  vt.Send("l");
  ASSERT_TRUE(vt.WaitForText("ENTER FULL PATHNAME"));
  vt.Send("\r");
  ASSERT_TRUE(vt.WaitForText("There are 12  user records.")) << vt.ScreenText();
  vt.Send("e");
  EXPECT_EQ(vt.WaitExit(), 0);
}

// The terminal shrinks below 80 x 25 while CHANGE runs: CHANGE goes on to its end, the
// terminal says what it needs, and once it is big again the finished screen is there.
TEST_F(TerminalInputTest, ShrinkDuringChange) {
  NEEDS("strace");
  constexpr int kRecords = 6000;
  const std::string original = tools::MakeUserFile(kRecords, 10);
  WriteFile(User(), original);
  // Each write slowed down, so that CHANGE is still running when the terminal shrinks.
  auto vt = Traced(board.path(), {"-o", "/dev/null", "-e", "trace=pwrite64", "-e",
                                  "inject=pwrite64:delay_enter=300"});
  ToMenu(*vt);
  vt->LoadAndChooseAll();
  vt->Send("c");
  ASSERT_TRUE(vt->WaitForText("Changed Record #")) << vt->ScreenText();
  vt->Resize(24, 80);
  ASSERT_TRUE(vt->WaitForText("needs a terminal of at least 80 x 25; this one is 80 x 24"))
      << vt->ScreenText();
  const std::string templ = original.substr(549, 20);
  const auto all_changed = [&] {
    return ReadFile(User()).substr(585 * (kRecords - 1) + 549, 20) == templ;
  };
  EXPECT_TRUE(vt->WaitFor(all_changed, 30)) << "CHANGE stopped while the terminal was small";
  vt->Resize(25, 80);
  ASSERT_TRUE(vt->WaitForText("FINISHED", 10)) << vt->ScreenText();
  EXPECT_NE(vt->ScreenText().find("ZUN GLOBAL COLOR EDITOR"), std::string::npos);
  vt->Send("e");
  EXPECT_EQ(vt->WaitExit(10), 0);
}

// With the terminal's buffer full, a CHANGE of 32,767 records tries the terminal about
// once a frame, not once a record. Tracing CHANGE's writes slows them down, so the bound is
// taken from how long CHANGE lasted: a frame a period and a few more.
TEST_F(TerminalInputTest, AStalledTerminalIsWrittenToOnceAFrame) {
  NEEDS("strace");
  constexpr int kRecords = 32767;
  const std::string original = tools::MakeUserFile(kRecords, 11);
  WriteFile(User(), original);
  TempDir logs;
  const std::string log = logs / "strace.log";
  auto vt = Traced(board.path(), {"--seccomp-bpf", "-ttt", "-y", "-o", log, "-e",
                                  "trace=write,pwrite64,openat,close"});
  ToMenu(*vt);
  vt->LoadAndChooseAll();
  vt->Settle(0.3);
  ASSERT_GT(vt->FillOutput(), 0u);
  vt->Send("c");
  const std::string templ = original.substr(549, 20);
  const auto all_changed = [&] {
    return ReadFile(User()).substr(585 * (kRecords - 1) + 549, 20) == templ;
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!all_changed() && std::chrono::steady_clock::now() < end) ::usleep(20000);
  ASSERT_TRUE(all_changed()) << "CHANGE stopped while the terminal was full";
  ASSERT_TRUE(vt->WaitForText("FINISHED", 20)) << vt->ScreenText();
  vt->Send("e");
  EXPECT_EQ(vt->WaitExit(10), 0);
  // The terminal writes from CHANGE's open of the user file (the last open of it for reading
  // or writing, which -y shows by the file it gave) to its close. Each line: pid, seconds,
  // the call.
  struct Call {
    double at_s;
    std::string text;
  };
  std::vector<Call> calls;
  std::istringstream lines(ReadFile(log));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    long pid = 0;
    Call call;
    if (words >> pid >> call.at_s && std::getline(words >> std::ws, call.text)) {
      calls.push_back(call);
    }
  }
  std::size_t open_at = calls.size();
  std::string close_call;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const std::string& text = calls[i].text;
    const std::size_t result = text.rfind(") = ");
    if (text.starts_with("openat(") && text.find("O_PATH") == std::string::npos &&
        result != std::string::npos && text.find("USER.LST>", result) != std::string::npos) {
      open_at = i;
      close_call = "close(" + text.substr(result + 4) + ")";
    }
  }
  ASSERT_LT(open_at, calls.size()) << "CHANGE's open was not traced";
  long writes = 0, records = 0;
  std::size_t close_at = calls.size();
  for (std::size_t i = open_at + 1; i < calls.size() && close_at == calls.size(); ++i) {
    if (calls[i].text.starts_with(close_call)) close_at = i;
    writes += calls[i].text.starts_with("write(") ? 1 : 0;
    records += calls[i].text.starts_with("pwrite64(") ? 1 : 0;
  }
  ASSERT_LT(close_at, calls.size()) << "CHANGE's close was not traced";
  ASSERT_EQ(records, kRecords - 1);
  const double lasted_s = calls[close_at].at_s - calls[open_at].at_s;
  RecordProperty("terminal_writes", static_cast<int>(writes));
  RecordProperty("change_ms", static_cast<int>(lasted_s * 1000));
  EXPECT_LE(writes, lasted_s / 0.033 + 3)
      << "write calls to the stalled terminal during CHANGE, which lasted " << lasted_s << " s";
}

// A sound device that takes nothing (here ALSA's file plugin writing into a FIFO that nobody
// reads, as a stalled sound server would): EXIT still ends at once, and no player is left.
TEST_F(TerminalInputTest, ExitEndsWhenTheSoundDeviceTakesNothing) {
  TempDir sound;
  const std::string fifo = sound / "speaker";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  WriteFile(sound / "asound.conf", "pcm.!default { type file slave.pcm \"nothing\" file \"" + fifo +
                                       "\" format \"raw\" }\npcm.nothing { type null }\n");
  VtSession vt(board.path(), 25, 80, {{"ALSA_CONFIG_PATH", sound / "asound.conf"}});
  ToMenu(vt, "y");
  vt.Send("u");  // UNDO before a load: a pick and a long buzz
  ASSERT_TRUE(vt.WaitForText("NO FILE LOADED YET!"));
  const pid_t player = FirstChild(vt.pid());
  ASSERT_GT(player, 0) << "no tone player was started";
  vt.Settle(0.6);
  const double took_s = vt.SendAndTimeExit("e", 20);
  // The player is given 300 ms and then killed; a busy machine may add to that, but a wait
  // for a device that takes nothing would not end.
  RecordProperty("exit_ms", static_cast<int>(took_s * 1000));
  EXPECT_LT(took_s, 10.0) << "EXIT waited for the tone player";
  const auto gone = [&] { return ::kill(player, 0) != 0 && errno == ESRCH; };
  for (int i = 0; i < 100 && !gone(); ++i) ::usleep(10000);
  EXPECT_TRUE(gone()) << "the tone player " << player << " was left behind";
  if (!gone()) ::kill(player, SIGKILL);
}

}  // namespace
}  // namespace zuntest
