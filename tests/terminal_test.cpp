// The real binary in a pseudo-terminal read by libvterm: what an operator would see.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <vector>

#include "host/cp437.h"
#include "tests/test_support.h"
#include "tests/vt_session.h"
#include "tools/userfile_gen.h"

namespace zuntest {
namespace {

// Runs a tool found on PATH with its output discarded; its exit status, 127 when missing.
int RunTool(const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(board / "ZUN/GFILES");
    tools::WriteUserFile(board / "ZUN/GFILES/USER.LST", 25, 3);
  }
  TempDir board;
};

TEST_F(TerminalTest, WholeRunShowsTheScreensAndLeavesTheMenu) {
  VtSession vt(board.path(), 25, 80);
  ASSERT_TRUE(vt.WaitForText("(version 2.6)")) << vt.ScreenText();
  EXPECT_NE(vt.Row(5).find("─╖ ╥╥ ╥╖╥"), std::string::npos) << vt.Row(5);
  vt.Send("\x1b[A");  // an arrow ends the title screen
  ASSERT_TRUE(vt.WaitForText("Sound on? (Y/N) :")) << vt.ScreenText();
  EXPECT_NE(vt.Row(1).find("Detected a ColorVGA video board."), std::string::npos);
  vt.Send("n\r");
  ASSERT_TRUE(vt.WaitForText("RECORDS 1 TO 1")) << vt.ScreenText();
  EXPECT_EQ(vt.Row(9).substr(0, 11), std::string(11, ' '));
  EXPECT_NE(vt.Row(9).find("│  LOAD FILE"), std::string::npos);
  // The bar: light cyan on blue; a hot key: white on cyan; a name: blue on cyan.
  ASSERT_TRUE(vt.WaitFor([&] { return VtSession::Index(vt.Cell(9, 15).bg) == 4; }));
  VTermScreenCell bar = vt.Cell(9, 15), hot = vt.Cell(10, 15), name = vt.Cell(10, 16);
  EXPECT_EQ(VtSession::Index(bar.fg), 14);
  EXPECT_EQ(VtSession::Index(bar.bg), 4);
  EXPECT_EQ(VtSession::Index(hot.fg), 15);
  EXPECT_EQ(VtSession::Index(hot.bg), 6);
  EXPECT_EQ(VtSession::Index(name.fg), 4);
  vt.Send("l");
  ASSERT_TRUE(vt.WaitForText("ENTER FULL PATHNAME TO USER.LST FILE:")) << vt.ScreenText();
  ASSERT_TRUE(vt.WaitFor([&] { return VtSession::Index(vt.Cell(1, 40).bg) == 1; }));
  VTermScreenCell mark = vt.Cell(1, 40);
  EXPECT_EQ(VtSession::Index(mark.bg), 1);  // the cursor mark: red
  EXPECT_TRUE(mark.attrs.blink);
  vt.Send("\r");
  ASSERT_TRUE(vt.WaitForText("There are 25  user records.")) << vt.ScreenText();
  EXPECT_TRUE(FileExists(board / "KORV.BAK"));
  vt.Send("e");
  const int status = vt.WaitExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(vt.ScreenText().find("ZUN GLOBAL COLOR EDITOR"), std::string::npos);
  const std::string& raw = vt.raw();
  EXPECT_TRUE(raw.ends_with(kXtermRestore));
  EXPECT_NE(raw.find("\x1b[?25h"), std::string::npos);
  EXPECT_EQ(raw.find("\x1b[?1049h"), std::string::npos);  // no alternate screen
}

TEST_F(TerminalTest, SmallTerminalWaitsUntilResized) {
  VtSession vt(board.path(), 24, 80);
  ASSERT_TRUE(vt.WaitForText("needs a terminal of at least 80 x 25; this one is 80 x 24"))
      << vt.ScreenText();
  vt.Send(" ");  // not the program's: the title must stay
  vt.Settle(0.3);
  vt.Resize(25, 80);
  ASSERT_TRUE(vt.WaitForText("(version 2.6)")) << vt.ScreenText();
  // The marquee moving three steps shows the title's key loop running: by then a key that
  // had reached the program would have ended the title.
  std::string window = vt.Row(20).substr(17, 40);
  for (int step = 0; step < 3; ++step) {
    ASSERT_TRUE(vt.WaitFor([&] { return vt.Row(20).substr(17, 40) != window; }));
    window = vt.Row(20).substr(17, 40);
  }
  EXPECT_EQ(vt.ScreenText().find("Sound on?"), std::string::npos);
  vt.Send(" ");
  EXPECT_TRUE(vt.WaitForText("Sound on? (Y/N) :")) << vt.ScreenText();
}

// The message of a terminal too small breaks between words, each line centred, for any width.
TEST_F(TerminalTest, SmallTerminalMessageBreaksBetweenWords) {
  struct Case {
    int rows, cols;
    std::size_t lines;
  };
  for (const Case c : {Case{20, 40, 2}, Case{20, 60, 2}, Case{25, 79, 1}}) {
    SCOPED_TRACE(testing::Message() << c.cols << " x " << c.rows);
    VtSession vt(board.path(), c.rows, c.cols);
    const std::string size = std::to_string(c.cols) + " x " + std::to_string(c.rows) + ".";
    ASSERT_TRUE(vt.WaitForText(size)) << vt.ScreenText();
    std::vector<std::string> lines;
    for (int row = 1; row <= c.rows; ++row) {
      const std::string text = vt.Row(row);
      const std::size_t first = text.find_first_not_of(' ');
      if (first == std::string::npos) continue;
      const std::size_t last = text.find_last_not_of(' ');
      lines.push_back(text.substr(first, last - first + 1));
      // Centred: the blanks either side differ by one at most.
      const int left = static_cast<int>(first), right = c.cols - 1 - static_cast<int>(last);
      EXPECT_LE(std::abs(left - right), 1) << text;
    }
    EXPECT_EQ(lines.size(), c.lines);
    EXPECT_EQ(Joined(lines), "zuncolor needs a terminal of at least 80 x 25; this one is " + size);
  }
}

// Monochrome, asked for or all the terminal has: whatever has a background stands out from
// black cells even as a blank, the bar from the items and the hot keys from their names.
TEST_F(TerminalTest, NoColorGivesAMonochromeBoard) {
  using Env = std::vector<std::pair<std::string, std::string>>;
  const Env envs[] = {{{"NO_COLOR", "1"}}, {{"TERM", "vt100"}}};
  for (const Env& env : envs) {
    SCOPED_TRACE(env[0].first + "=" + env[0].second);
    VtSession vt(board.path(), 30, 100, env);
    ASSERT_TRUE(vt.WaitForText("(version 2.6)"));
    vt.Send("x");
    ASSERT_TRUE(vt.WaitForText("Detected a MonoVGA video board.")) << vt.ScreenText();
    const auto plain = [&vt](int row, int col) {
      const VTermScreenCellAttrs a = vt.Cell(row, col).attrs;
      return !a.reverse && !a.underline && !a.bold && !a.blink;
    };
    // The sound question's mark, on a blank, beside black cells.
    ASSERT_TRUE(vt.WaitFor([&] { return vt.Cell(2, 18).attrs.reverse; })) << "no mark at (2, 18)";
    EXPECT_TRUE(vt.Cell(2, 18).attrs.blink);
    EXPECT_TRUE(plain(2, 19));
    EXPECT_TRUE(plain(2, 17));
    vt.Send("\r");
    ASSERT_TRUE(vt.WaitForText("RECORDS 1 TO 1"));
    ASSERT_TRUE(vt.WaitFor([&] { return vt.Cell(9, 15).attrs.bold; }));
    for (int col = 15; col <= 23; ++col) {  // the bar on LOAD FILE, its blank included
      const VTermScreenCellAttrs bar = vt.Cell(9, col).attrs;
      EXPECT_TRUE(bar.underline && bar.bold && !bar.reverse) << "bar, column " << col;
    }
    for (int col : {16, 18, 30}) {  // WHO TO CHANGE's name, its blank and the box behind it
      const VTermScreenCellAttrs item = vt.Cell(10, col).attrs;
      EXPECT_TRUE(item.reverse && !item.underline && !item.bold) << "item row, column " << col;
    }
    const VTermScreenCellAttrs hot = vt.Cell(10, 15).attrs;
    EXPECT_TRUE(hot.underline && hot.bold && !hot.reverse) << "hot key";
    EXPECT_TRUE(plain(9, 5));
    // WHO TO CHANGE: the mark on the first of the field's seven cells, the rest empty.
    vt.Send("w");
    ASSERT_TRUE(vt.WaitFor([&] { return vt.Cell(4, 52).attrs.reverse; })) << vt.ScreenText();
    EXPECT_TRUE(vt.Cell(4, 52).attrs.blink);
    for (int col = 53; col <= 58; ++col) {
      const VTermScreenCellAttrs empty = vt.Cell(4, col).attrs;
      EXPECT_TRUE(empty.underline && !empty.reverse) << "empty field cell, column " << col;
    }
    EXPECT_TRUE(plain(4, 59));
    EXPECT_TRUE(plain(4, 51));
    vt.Send("\re");
    const int status = vt.WaitExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

TEST_F(TerminalTest, SigtermRestoresTheTerminal) {
  VtSession vt(board.path(), 25, 80);
  ASSERT_TRUE(vt.WaitForText("(version 2.6)"));
  ::kill(vt.pid(), SIGTERM);
  const int status = vt.WaitExit();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_NE(vt.raw().rfind(kXtermRestore), std::string::npos);
}

TEST_F(TerminalTest, SuspendGivesTheTerminalBackAndResumeTakesItAgain) {
  VtSession vt(board.path(), 25, 80);
  ASSERT_TRUE(vt.WaitForText("(version 2.6)"));
  const std::size_t before = vt.raw().size();
  vt.Send("\x1a");  // Ctrl-Z; the test's process group is orphaned, so the stop is skipped
  ASSERT_TRUE(vt.WaitFor([&] {
    const std::size_t restore = vt.raw().find("\x1b[?25h\x1b[25;1H\r\n", before);
    return restore != std::string::npos && vt.raw().find("\x1b[2J", restore) != std::string::npos;
  })) << "no restore and full redraw";
  ASSERT_TRUE(vt.WaitForText("(version 2.6)"));
  vt.Send(" ");
  EXPECT_TRUE(vt.WaitForText("Sound on? (Y/N) :")) << vt.ScreenText();
}

TEST(CommandLine, ArgumentsAndNoTerminal) {
  Captured version = RunDetached({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out,
            "zuncolor 2.6\n"
            "Copyright (C) 2026-2027 The zuncolor developers.\n"
            "License MIT: <https://opensource.org/license/mit>.\n"
            "This is free software: you are free to change and redistribute it.\n"
            "There is NO WARRANTY, to the extent permitted by law.\n");
  Captured help = RunDetached({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("drive C:"), std::string::npos);
  EXPECT_TRUE(help.err.empty());
  // The short forms say the same, grouped or not, and so do long ones cut short.
  const std::pair<const char*, const Captured*> short_forms[] = {
      {"-V", &version}, {"-h", &help}, {"-hV", &help}, {"--ver", &version}, {"--h", &help}};
  for (const auto& [word, same_as] : short_forms) {
    const Captured same = RunDetached({word});
    EXPECT_EQ(same.status, 0) << word;
    EXPECT_EQ(same.out, same_as->out) << word;
    EXPECT_TRUE(same.err.empty()) << word;
  }
  // A wrong word names itself, and the whole line is read before anything runs.
  struct Bad {
    std::vector<std::string> args;
    std::string err;
  };
  const Bad bad_cases[] = {
      {{"--bogus"}, "zuncolor: unknown option '--bogus'\n"},
      {{"-x"}, "zuncolor: unknown option '-x'\n"},
      {{"-Vx"}, "zuncolor: unknown option '-x'\n"},
      {{"--help=yes"}, "zuncolor: option '--help' takes no value\n"},
      {{"--he=yes"}, "zuncolor: option '--help' takes no value\n"},
      {{"--file"}, "zuncolor: option '--file' needs a value\n"},
      {{"--change"}, "zuncolor: option '--change' needs a RANGE\n"},
      {{"--check", "--undo"}, "zuncolor: give only one of --change, --undo and --check\n"},
      {{"--quiet"}, "zuncolor: --file and --quiet go with --change, --undo or --check\n"},
      {{"--check", "--check"}, "zuncolor: option '--check' given twice\n"},
      {{"--list"}, "zuncolor: --list goes with --check\n"},
      {{"--list-backups", "--undo"}, "zuncolor: --list-backups goes alone\n"},
      {{"--list-backups", "--file", "X.LST"}, "zuncolor: --list-backups goes alone\n"},
      {{"--check", "--list", "--quiet"}, "zuncolor: give only one of --list and --quiet\n"},
      {{"USER.LST"}, "zuncolor: unexpected argument 'USER.LST'\n"},
      {{"--help", "--bogus"}, "zuncolor: unknown option '--bogus'\n"},
      {{"--version", ""}, "zuncolor: unexpected argument ''\n"},
      {{"--\x1b[2J"}, "zuncolor: unknown option '--\\x1b[2J'\n"},
  };
  for (const Bad& c : bad_cases) {
    const Captured bad = RunDetached(c.args);
    const std::string shown = c.args.back();
    EXPECT_EQ(bad.status, 2) << shown;
    EXPECT_EQ(bad.err, c.err + "Try 'zuncolor --help'.\n") << shown;
    EXPECT_TRUE(bad.out.empty()) << shown;
  }
  Captured detached = RunDetached({});
  EXPECT_EQ(detached.status, 2);
  EXPECT_NE(detached.err.find("no terminal"), std::string::npos);
}

// A signal that cuts a write of standard output or standard error short is no failure:
// with every other write interrupted, each command says and returns what it does without.
TEST(CommandLine, InterruptedWritesOfItsOutputAreTriedAgain) {
  NEEDS("strace");
  const std::vector<std::vector<std::string>> cases = {
      {"--change", "2:5"}, {"--check"},   {"--check", "--list"},
      {"--undo"},          {"--version"}, {"--bogus"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    Captured runs[2];
    for (int interrupted = 0; interrupted < 2; ++interrupted) {
      TempDir board;
      std::filesystem::create_directories(board / "ZUN/GFILES");
      tools::WriteUserFile(board / "ZUN/GFILES/USER.LST", 12, 21);
      if (args[0] == "--undo") WriteFile(board / "KORV.BAK", tools::MakeUserFile(12, 22));
      std::vector<std::string> argv = {ZUNCOLOR_BINARY};
      argv.insert(argv.end(), args.begin(), args.end());
      Launch launch;
      launch.dir = board.path();
      if (interrupted == 1) {
        launch.wrapper = {"strace", "-f",          "-o", "/dev/null",
                          "-e",     "trace=write", "-e", "inject=write:error=EINTR:when=1+2"};
      }
      runs[interrupted] = zuntest::Run(argv, launch);
    }
    EXPECT_EQ(runs[1].status, runs[0].status);
    EXPECT_EQ(runs[1].out, runs[0].out);
    EXPECT_EQ(runs[1].err, runs[0].err);
    EXPECT_FALSE(runs[0].out.empty() && runs[0].err.empty()) << "nothing said to compare";
  }
}

// A terminal that cannot move the cursor is refused before a byte of the screen goes to
// it; one that terminfo does not know is driven as an 8-colour ANSI terminal.
TEST_F(TerminalTest, TerminalTypeIsCheckedAtStart) {
  TempDir terminfo;
  const std::string source = terminfo / "hardcopy.src";
  WriteFile(source, "zuntest-hardcopy|a printing terminal,\n\thc, cols#80, bel=^G, cr=\\r,\n");
  const char* const cases[] = {"dumb", "zuntest-no-such-terminal", "zuntest-hardcopy"};
  for (const std::string term : cases) {
    SCOPED_TRACE("TERM=" + term);
    const bool refused = term != "zuntest-no-such-terminal";
    if (term == "zuntest-hardcopy" && RunTool({"tic", "-o", terminfo.path(), source}) != 0) {
      GTEST_SKIP() << "tic (ncurses-bin) cannot build a hard-copy entry to try";
    }
    VtSession vt(board.path(), 25, 80, {{"TERM", term}, {"TERMINFO", terminfo.path()}});
    if (refused) {
      const int status = vt.WaitExit();
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 2);
      // Standard error is the terminal too: the message is all it received, broken between
      // words for its 80 columns.
      const std::string& raw = vt.raw();
      EXPECT_TRUE(raw.ends_with("\r\n")) << raw;
      const std::vector<std::string> lines = TerminalLines(raw);
      EXPECT_EQ(Joined(lines), "zuncolor: the terminal type '" + term +
                                   "' cannot move the cursor; a full-screen terminal is needed");
      EXPECT_GE(lines.size(), 2u);
      for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;
      continue;
    }
    ASSERT_TRUE(vt.WaitForText("(version 2.6)")) << vt.ScreenText();
    vt.Send(" ");
    ASSERT_TRUE(vt.WaitForText("Detected a ColorVGA video board.")) << vt.ScreenText();
    vt.Send("n\r");
    ASSERT_TRUE(vt.WaitFor([&] { return VtSession::Index(vt.Cell(9, 15).bg) == 4; }));
    // Light cyan in 8 colours: bold cyan.
    EXPECT_EQ(VtSession::Index(vt.Cell(9, 15).fg), 6);
    EXPECT_TRUE(vt.Cell(9, 15).attrs.bold);
    vt.Send("e");
    const int status = vt.WaitExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

// The real binary from start-up to the menu, on a terminal set up by `env`.
std::unique_ptr<VtSession> AtTheMenu(const std::string& dir,
                                     std::vector<std::pair<std::string, std::string>> env) {
  auto vt = std::make_unique<VtSession>(dir, 25, 80, std::move(env));
  EXPECT_TRUE(vt->WaitForText("(version 2.6)")) << vt->ScreenText();
  vt->Send(" ");
  EXPECT_TRUE(vt->WaitForText("Sound on? (Y/N) :")) << vt->ScreenText();
  vt->Send("n\r");
  EXPECT_TRUE(vt->WaitForText("LOAD FILE")) << vt->ScreenText();
  vt->Settle(0.3);
  return vt;
}

// Where the screen shows line-drawing characters, as "row,col" a cell.
std::set<std::string> LineCells(VtSession& vt) {
  std::set<std::string> cells;
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) {
      const std::uint32_t ch = vt.Cell(r, c).chars[0];
      if (ch >= 0x2500 && ch <= 0x257F) cells.insert(std::to_string(r) + "," + std::to_string(c));
    }
  }
  return cells;
}

std::size_t FirstByteAbove7F(const std::string& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) > 0x7F) return i;
  }
  return std::string::npos;
}

// In a locale whose character set is not UTF-8 the menu's box is drawn in the terminal's
// alternate character set, the DEC line-drawing set on this terminal, and every byte sent is
// ASCII; a UTF-8 locale draws the same cells as UTF-8 box characters.
TEST_F(TerminalTest, LinesComeFromTheAlternateSetWhereTheLocaleIsNotUtf8) {
  auto utf8 = AtTheMenu(board.path(), {});
  const std::set<std::string> utf8_lines = LineCells(*utf8);
  ASSERT_GT(utf8_lines.size(), 40u) << utf8->ScreenText();
  EXPECT_NE(FirstByteAbove7F(utf8->raw()), std::string::npos);  // the check can see one

  for (const char* term : {"xterm-256color", "vt100"}) {
    SCOPED_TRACE(std::string("LANG=C TERM=") + term);
    auto ascii = AtTheMenu(board.path(), {{"LANG", "C"}, {"TERM", term}});
    EXPECT_EQ(LineCells(*ascii), utf8_lines) << ascii->ScreenText();
    const std::size_t high = FirstByteAbove7F(ascii->raw());
    EXPECT_EQ(high, std::string::npos) << "a byte above 7Fh at " << high;
    EXPECT_EQ(ascii->raw().find("$<"), std::string::npos) << "terminfo's padding was sent";
    EXPECT_NE(ascii->Row(9).find("LOAD FILE"), std::string::npos) << ascii->ScreenText();
    ascii->Send("e");
    EXPECT_EQ(ascii->WaitExit(), 0);
  }
}

// A terminal whose strings are not the usual ANSI ones gets its own: cursor moves that end
// in 'f', an sgr0 and colours of its own form.
TEST_F(TerminalTest, TheTerminalsOwnStringsDriveIt) {
  TempDir terminfo;
  const std::string source = terminfo / "own.src";
  WriteFile(source,
            "zuntest-own|a terminal with strings of its own,\n"
            "\tam, cols#80, lines#25, colors#8, pairs#64,\n"
            "\tcup=\\E[%i%p1%d;%p2%df, clear=\\E[H\\E[J, civis=\\E[?25l, cnorm=\\E[?25h,\n"
            "\tsgr0=\\E[0;10m, bold=\\E[1m, blink=\\E[5m, rev=\\E[7m, smul=\\E[4m,\n"
            "\tsetaf=\\E[%p1%{30}%+%dm, setab=\\E[%p1%{40}%+%dm, cr=\\r, bel=^G,\n");
  if (RunTool({"tic", "-o", terminfo.path(), source}) != 0) {
    GTEST_SKIP() << "tic (ncurses-bin) cannot build the entry to try";
  }
  auto vt = AtTheMenu(board.path(), {{"TERM", "zuntest-own"}, {"TERMINFO", terminfo.path()}});
  const std::string& raw = vt->raw();
  EXPECT_TRUE(std::regex_search(raw, std::regex("\x1b\\[9;[0-9]+f"))) << "no move of its own";
  EXPECT_FALSE(std::regex_search(raw, std::regex("\x1b\\[[0-9]+;[0-9]+H"))) << "an ANSI move";
  EXPECT_NE(raw.find("\x1b[0;10m\x1b[1m\x1b[36m\x1b[44m"), std::string::npos)
      << "no bright cyan on blue in the terminal's own strings";
  // As the terminal shows it: light cyan on blue in 8 colours is bold cyan.
  EXPECT_EQ(VtSession::Index(vt->Cell(9, 15).bg), 4);
  EXPECT_EQ(VtSession::Index(vt->Cell(9, 15).fg), 6);
  EXPECT_TRUE(vt->Cell(9, 15).attrs.bold);
  vt->Send("e");
  EXPECT_EQ(vt->WaitExit(), 0);
  EXPECT_TRUE(raw.ends_with("\x1b[0;10m\x1b[?25h\x1b[25;1f\r\n")) << "not handed back";
}

// Entries that tiparm cannot format with numbers (a number taken for a string's address
// crashed it), or that lack a part: each such capability is replaced by ANSI's, and the
// program runs as on an ANSI terminal and ends normally.
TEST_F(TerminalTest, BrokenTerminfoEntriesFallBackToAnsi) {
  struct Case {
    const char* name;
    const char* strings;  // cup, setaf and setab
  };
  const Case cases[] = {
      {"zuntest-cup-string", "cup=\\E[%p1%s;%p2%dH, setaf=\\E[3%p1%dm, setab=\\E[4%p1%dm"},
      {"zuntest-cup-printf-string",
       "cup=\\E[%i%p1%:-3s;%p2%dH, setaf=\\E[3%p1%dm, setab=\\E[4%p1%dm"},
      {"zuntest-setaf-string", "cup=\\E[%i%p1%d;%p2%dH, setaf=\\E[3%p1%sm, setab=\\E[4%p1%lm"},
      {"zuntest-cup-no-column", "cup=\\E[%i%p1%dH, setaf=\\E[3%p1%dm, setab=\\E[4%p1%dm"},
      {"zuntest-cup-third", "cup=\\E[%i%p1%d;%p3%dH, setaf=\\E[3%p1%dm, setab=\\E[4%p1%dm"},
      {"zuntest-setaf-cut", "cup=\\E[%i%p1%d;%p2%dH, setaf=\\E[3%p1%, setab=\\E[4%p1%dm"},
  };
  TempDir terminfo;
  std::string source;
  for (const Case& c : cases) {
    source += std::string(c.name) + "|a broken entry,\n\tam, cols#80, lines#25, colors#8, " +
              "pairs#64, clear=\\E[H\\E[J, sgr0=\\E[m, bold=\\E[1m, cr=\\r, bel=^G,\n\t" +
              c.strings + ",\n";
  }
  WriteFile(terminfo / "broken.src", source);
  if (RunTool({"tic", "-x", "-o", terminfo.path(), terminfo / "broken.src"}) != 0) {
    GTEST_SKIP() << "tic (ncurses-bin) cannot build the entries to try";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto vt = AtTheMenu(board.path(), {{"TERM", c.name}, {"TERMINFO", terminfo.path()}});
    EXPECT_NE(vt->Row(9).find("│  LOAD FILE"), std::string::npos) << vt->ScreenText();
    // Light cyan on blue in 8 colours: bold cyan.
    EXPECT_EQ(VtSession::Index(vt->Cell(9, 15).bg), 4);
    EXPECT_EQ(VtSession::Index(vt->Cell(9, 15).fg), 6);
    vt->Send("e");
    const int status = vt->WaitExit();
    EXPECT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

}  // namespace
}  // namespace zuntest

namespace zuntest {
namespace {

// How the real terminal host answers: at once, and never held up by a terminal that reads
// nothing.
class ResponseTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(board / "ZUN/GFILES"); }
  static void ToMenu(VtSession& vt, const std::string& sound) { vt.ToMenu(sound); }
  static double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // The program with each of CHANGE's writes held up `delay_us` by strace, at the menu.
  std::unique_ptr<VtSession> WithSlowWrites(int delay_us) {
    auto vt = std::make_unique<VtSession>(
        board.path(), 25, 80, std::vector<std::pair<std::string, std::string>>{},
        std::vector<std::string>{"strace", "-f", "-o", "/dev/null", "-e", "trace=pwrite64", "-e",
                                 "inject=pwrite64:delay_enter=" + std::to_string(delay_us),
                                 ZUNCOLOR_BINARY});
    vt->ToMenu("n");
    return vt;
  }
  TempDir board;
};

// How soon the bar moves is the benchmark's to measure; here a key in the middle of a
// marquee step moves it at all, and the message shows while its sound still plays.
TEST_F(ResponseTest, MessageComesWithItsSoundAndTheBarMovesAtOnce) {
  VtSession vt(board.path(), 25, 80);
  ToMenu(vt, "y");
  vt.Settle(0.25);  // somewhere inside a marquee step
  const auto sent = std::chrono::steady_clock::now();
  vt.Send("\x1b[B");
  ASSERT_TRUE(vt.WaitFor([&] { return VtSession::Index(vt.Cell(10, 15).bg) == 4; }))
      << "the bar did not move";
  RecordProperty("bar_ms", static_cast<int>(Since(sent) * 1000));
  vt.Settle(0.15);
  // UNDO before a load: the pick's rising sweep (about 50 ms) plays, then the message shows
  // while the error buzz sounds, about half a second in which the command still runs and
  // WAIT stands in the bottom row; after it the menu takes keys again and WAIT goes.
  vt.Send("u");
  std::string bottom_row;
  ASSERT_TRUE(vt.WaitFor([&] {
    if (vt.ScreenText().find("NO FILE LOADED YET!") == std::string::npos) return false;
    bottom_row = vt.Row(25);
    return true;
  }));
  EXPECT_EQ(bottom_row.substr(74, 4), "WAIT") << "the message came after the sound";
  ASSERT_TRUE(vt.WaitFor([&] { return vt.Row(25).substr(74, 4) == "    "; }))
      << "the menu did not come back after the sound";
  vt.Send("e");
  EXPECT_EQ(vt.WaitExit(), 0);
}

TEST_F(ResponseTest, ChangeGoesOnWhileTheTerminalReadsNothing) {
  NEEDS("strace");
  constexpr int kRecords = 4000;
  const std::string user = board / "ZUN/GFILES/USER.LST";
  const std::string original = tools::MakeUserFile(kRecords, 17);
  WriteFile(user, original);
  // Each write slowed down, so that CHANGE is still running when the terminal fills up.
  auto session = WithSlowWrites(200);
  VtSession& vt = *session;
  vt.LoadAndChooseAll();
  vt.Send("c");
  // Once a colour block has been written, stop reading and fill the terminal.
  const std::string templ = original.substr(549, 20);
  ASSERT_TRUE(vt.WaitFor([&] { return ReadFile(user).substr(585 + 549, 20) == templ; }));
  ASSERT_GT(vt.FillOutput(), 0u);
  const auto all_changed = [&] {
    const std::string now = ReadFile(user);
    return now.substr(585 * (kRecords - 1) + 549, 20) == templ;
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!all_changed() && std::chrono::steady_clock::now() < end) ::usleep(20000);
  EXPECT_TRUE(all_changed()) << "CHANGE stopped while the terminal was full";
  ASSERT_TRUE(vt.WaitForText("FINISHED", 20)) << vt.ScreenText();
  vt.Send("e");
  EXPECT_EQ(vt.WaitExit(10), 0);
}

TEST_F(ResponseTest, ChangeShowsItsProgressAtAboutThirtyFramesASecond) {
  NEEDS("strace");
  constexpr int kRecords = 3000;
  WriteFile(board / "ZUN/GFILES/USER.LST", tools::MakeUserFile(kRecords, 5));
  // Each write slowed down, so that CHANGE lasts a second or more.
  auto session = WithSlowWrites(300);
  VtSession& vt = *session;
  vt.LoadAndChooseAll();
  const std::size_t before = vt.raw().size();
  vt.Send("c");
  const std::string label = "Changed Record #";
  std::vector<long> seen;
  std::chrono::steady_clock::time_point first;
  const bool finished = vt.WaitFor(
      [&] {
        const std::string row = vt.Row(20);
        if (row.starts_with("FINISHED")) return true;
        if (row.starts_with(label)) {
          const long record = std::atol(row.c_str() + label.size());
          if (seen.empty()) first = std::chrono::steady_clock::now();
          if (seen.empty() || seen.back() != record) seen.push_back(record);
        }
        return false;
      },
      60);
  ASSERT_TRUE(finished) << vt.ScreenText();
  ASSERT_FALSE(seen.empty()) << "no progress was shown";
  const double lasted_s = Since(first);
  ASSERT_GT(lasted_s, 0.5) << "CHANGE was too quick to show its frames";
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // A frame gives the colours once, at its first cell; during CHANGE that is on row 20.
  const std::string out = vt.raw().substr(before);
  const std::regex frame_start("\x1b\\[20;[0-9]+H\x1b\\(B\x1b\\[m");  // a move, then sgr0
  const auto frames = std::distance(std::sregex_iterator(out.begin(), out.end(), frame_start),
                                    std::sregex_iterator());
  // Not fewer than 2 a second even on a loaded machine; the rate itself is the benchmark's.
  EXPECT_GE(frames, lasted_s * 2) << "the progress stood still";
  EXPECT_LE(frames, lasted_s * 31 + 3) << "more than about 30 frames a second";
  vt.Send("e");
  EXPECT_EQ(vt.WaitExit(10), 0);
}

// Writes that stall (a quarter of a second each): a frame comes due by time, so the
// progress line is never more than two records behind what is on disk.
TEST_F(ResponseTest, ProgressKeepsUpWithSlowWrites) {
  NEEDS("strace");
  constexpr int kRecords = 16;
  const std::string user = board / "ZUN/GFILES/USER.LST";
  const std::string original = tools::MakeUserFile(kRecords, 19);
  WriteFile(user, original);
  auto session = WithSlowWrites(250000);
  VtSession& vt = *session;
  vt.LoadAndChooseAll();
  const std::string templ = original.substr(549, 20);
  // CHANGE writes records 1 onwards in order: the last one written is the count of blocks
  // that are the template's.
  const auto written = [&] {
    const std::string now = ReadFile(user);
    int count = 0;
    while (count + 1 < kRecords && now.substr(585 * (count + 1) + 549, 20) == templ) ++count;
    return count;
  };
  vt.Send("c");
  const std::string label = "Changed Record #";
  int worst_lag = 0, samples = 0;
  std::string worst;
  const bool finished = vt.WaitFor(
      [&] {
        const std::string row = vt.Row(20);
        const int on_disk = written();
        if (row.starts_with("FINISHED")) return true;
        const int shown = row.starts_with(label) ? std::atoi(row.c_str() + label.size()) : 0;
        ++samples;
        if (on_disk - shown > worst_lag) {
          worst_lag = on_disk - shown;
          worst = "row 20 \"" + row + "\" with " + std::to_string(on_disk) + " written";
        }
        return false;
      },
      60);
  ASSERT_TRUE(finished) << vt.ScreenText();
  ASSERT_GT(samples, 10) << "CHANGE was too quick to watch";
  EXPECT_LE(worst_lag, 2) << worst;
  vt.Send("e");
  EXPECT_EQ(vt.WaitExit(10), 0);
}

TEST_F(ResponseTest, EndsSoonWhenTheTerminalReadsNothing) {
  VtSession vt(board.path(), 25, 80);
  ToMenu(vt, "n");
  ASSERT_GT(vt.FillOutput(), 0u);
  // The last frame waits about 2 s for the terminal, then the run ends anyway; a busy
  // machine may make it later, never sooner.
  const double took_s = vt.SendAndTimeExit("e", 30);
  RecordProperty("end_ms", static_cast<int>(took_s * 1000));
  EXPECT_GT(took_s, 1.5) << "the last frame was not waited for";
  EXPECT_LT(took_s, 15.0) << "the run did not end while the terminal read nothing";
}

TEST_F(ResponseTest, AFloodOfKeysNeitherPilesUpNorGetsLost) {
  VtSession vt(board.path(), 25, 80);
  ToMenu(vt, "n");
  std::string keys;
  for (int i = 0; i < 10000; ++i) keys += "\x1b[B";
  keys += "e";
  const auto sent = std::chrono::steady_clock::now();
  vt.SendInBackground(keys);
  const int status = vt.WaitExit(30);
  EXPECT_EQ(status, 0);
  // A frame a key would take over five minutes; the keys take well under a second.
  RecordProperty("flood_ms", static_cast<int>(Since(sent) * 1000));
  EXPECT_LT(Since(sent), 15.0) << "the keys piled up";
  // Every key was taken and none dropped: 10,000 moves over five items end on LOAD FILE,
  // which the bar leaves for EXIT. The line end that gives the terminal back scrolled the
  // screen up one row, so EXIT (row 12) now stands on row 11.
  EXPECT_NE(vt.Row(11).find("EXIT"), std::string::npos);
  EXPECT_EQ(VtSession::Index(vt.Cell(11, 15).bg), 4) << "the bar is not on EXIT";
  EXPECT_EQ(VtSession::Index(vt.Cell(8, 15).bg), 6) << "the bar is still on LOAD FILE";
}

}  // namespace
}  // namespace zuntest
