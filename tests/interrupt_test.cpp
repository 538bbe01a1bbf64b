// Signals at awkward moments: system calls interrupted (EINTR), a resize that lands while
// the program handles the one before, and a batch run ended in the middle of its copy.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/test_support.h"
#include "tests/vt_session.h"
#include "tools/userfile_gen.h"

namespace zuntest {
namespace {

std::vector<std::string> StraceCommand(std::vector<std::string> options,
                                       const std::string& log = "/dev/null") {
  std::vector<std::string> command = {"strace", "-f", "-o", log};
  command.insert(command.end(), options.begin(), options.end());
  command.push_back(ZUNCOLOR_BINARY);
  return command;
}

// What one whole run shows and leaves: LOAD, WHO TO CHANGE *, CHANGE, UNDO, EXIT.
struct RunOutcome {
  std::string after_change;  // the user file
  std::string backup;
  std::string after_undo;
  std::string last_screen;
  int status = -1;
};

RunOutcome WholeRun(const std::string& dir, const std::string& original,
                    const std::vector<std::string>& command) {
  RunOutcome outcome;
  const std::string user = dir + "/ZUN/GFILES/USER.LST";
  WriteFile(user, original);
  std::filesystem::remove(dir + "/KORV.BAK");
  VtSession vt(dir, 25, 80, {}, command);
  EXPECT_TRUE(vt.WaitForText("(version 2.6)", 20)) << vt.ScreenText();
  vt.Send(" ");
  EXPECT_TRUE(vt.WaitForText("Sound on? (Y/N) :"));
  vt.Send("n\r");
  EXPECT_TRUE(vt.WaitForText("RECORDS 1 TO 1"));
  vt.LoadAndChooseAll();
  vt.Send("c");
  EXPECT_TRUE(vt.WaitForText("FINISHED", 20)) << vt.ScreenText();
  outcome.after_change = ReadFile(user);
  outcome.backup = ReadFile(dir + "/KORV.BAK");
  vt.Send("u");
  EXPECT_TRUE(vt.WaitFor([&] { return ReadFile(user) == original; }, 20));
  EXPECT_TRUE(vt.WaitForText("RECORDS 1 TO", 20));
  vt.Settle(0.3);
  outcome.after_undo = ReadFile(user);
  vt.Send("e");
  outcome.status = vt.WaitExit(20);
  outcome.last_screen = vt.ScreenText();
  return outcome;
}

// Every second call of each kind fails with EINTR, as when a signal interrupts it: the run
// is the same as one without.
TEST(Interrupted, SystemCallsGiveTheSameOutcome) {
  NEEDS("strace");
  TempDir board;
  std::filesystem::create_directories(board / "ZUN/GFILES");
  const std::string original = tools::MakeUserFile(300, 21);
  const RunOutcome plain = WholeRun(board.path(), original, StraceCommand({}));
  ASSERT_EQ(plain.status, 0);
  ASSERT_NE(plain.after_change, original);
  // From the first call the program makes itself: the dynamic loader's and the terminfo
  // library's reads at start-up are theirs.
  const std::pair<std::string, const char*> calls[] = {{"read", "16+2"},
                                                       {"write", "1+2"},
                                                       {"pread64", "3+2"},
                                                       {"pwrite64", "1+2"},
                                                       {"copy_file_range", "1+2"}};
  TempDir logs;
  for (const auto& [name, when] : calls) {
    SCOPED_TRACE(name);
    const std::string log = logs / (name + ".log");
    const RunOutcome interrupted = WholeRun(
        board.path(), original,
        StraceCommand({"-e", "trace=" + name, "-e", "inject=" + name + ":error=EINTR:when=" + when},
                      log));
    std::size_t injected = 0;
    const std::string traced = ReadFile(log);
    for (std::size_t at = traced.find("EINTR"); at != std::string::npos;
         at = traced.find("EINTR", at + 1)) {
      ++injected;
    }
    EXPECT_GE(injected, 2u) << "no call was interrupted";
    EXPECT_EQ(interrupted.status, plain.status);
    EXPECT_TRUE(interrupted.after_change == plain.after_change) << "the changed file differs";
    EXPECT_TRUE(interrupted.backup == plain.backup) << "the backup differs";
    EXPECT_TRUE(interrupted.after_undo == original) << "UNDO gave another file";
    EXPECT_EQ(interrupted.last_screen, plain.last_screen);
  }
}

// Resizes that come while the program is reading the size of the one before (each of its
// ioctl calls slowed down): the last one is never missed, even while the program waits
// without a time limit for the terminal to grow.
TEST(Interrupted, AResizeDuringTheHandlingOfAnotherIsNotMissed) {
  NEEDS("strace");
  TempDir board;
  constexpr int kDelay_ms = 400;
  VtSession vt(board.path(), 24, 80, {},
               StraceCommand({"-e", "trace=ioctl", "-e",
                              "inject=ioctl:delay_exit=" + std::to_string(kDelay_ms * 1000)}));
  ASSERT_TRUE(vt.WaitForText("this one is 80 x 24", 30)) << vt.ScreenText();
  vt.Settle(1.0);
  // The first wakes the wait; the second comes during its size read; the third during the
  // size read that the second causes.
  vt.Resize(24, 81);
  vt.Settle(kDelay_ms / 2000.0);
  vt.Resize(24, 82);
  vt.Settle(kDelay_ms / 1000.0);
  vt.Resize(25, 80);
  EXPECT_TRUE(vt.WaitForText("(version 2.6)", 10)) << vt.ScreenText();
  vt.Send(" ");
  EXPECT_TRUE(vt.WaitForText("Sound on? (Y/N) :", 10)) << vt.ScreenText();
}

// A batch run ended by SIGTERM while its copy to KORV.BAK has a name but is not yet in
// place (held just after the call that names it) leaves no file behind.
TEST(Interrupted, BatchSigtermDuringTheCopyLeavesNoTemporaryFile) {
  NEEDS("strace");
  TempDir board;
  std::filesystem::create_directories(board / "ZUN/GFILES");
  const std::string original = tools::MakeUserFile(2000, 22);
  WriteFile(board / "ZUN/GFILES/USER.LST", original);
  // A backup of the same bytes but not of the program's mode: the new one takes its place by
  // a rename, and has a temporary name until then.
  WriteFile(board / "KORV.BAK", original);
  ::chmod((board / "KORV.BAK").c_str(), 0600);
  const std::vector<std::string> command =
      StraceCommand({"-e", "trace=linkat", "-e", "inject=linkat:delay_exit=3000000"});
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    const int null_fd = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null_fd, fd);
    if (::chdir(board.path().c_str()) != 0) ::_exit(120);
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    for (const char* word : {"--change", "*"}) argv.push_back(const_cast<char*>(word));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  const std::set<std::string> before = {"KORV.BAK", "ZUN"};
  const auto names = [&] {
    std::set<std::string> all;
    for (const auto& entry : std::filesystem::directory_iterator(board.path())) {
      all.insert(entry.path().filename().string());
    }
    return all;
  };
  // The copy's temporary name appears beside USER.LST's backup.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (names() == before && std::chrono::steady_clock::now() < end) ::usleep(5000);
  ASSERT_NE(names(), before) << "the copy never got a name";
  ASSERT_EQ(names().size(), 3u) << "the copy was in place before the signal";
  const pid_t tracee = FirstChild(pid);
  ASSERT_GT(tracee, 0);
  ::kill(tracee, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0)) << status;
  EXPECT_EQ(names(), before) << "a file was left behind";
  EXPECT_EQ(ReadFile(board / "ZUN/GFILES/USER.LST"), original);
  EXPECT_EQ(ReadFile(board / "KORV.BAK"), original);
}

// An end signal that stops CHANGE or UNDO, in batch mode and in a terminal: the run ends by
// that signal, saying after which record it stopped and how to put the file back; only the
// records before that point are written, and --undo then puts the whole file back.
enum class StopWhere {
  kBatch,            // standard error a pipe: one line
  kBatchInTerminal,  // standard error a terminal of 60 columns
  kFullScreen,       // the full-screen program on a terminal of 80 columns
};

struct StopCase {
  const char* name;
  bool undo;
  StopWhere where;
  int sig;
};

constexpr int kStopRecords = 8000;  // five chunks of the full-screen UNDO's copy

// The colour block of record `r` in `data`.
std::string BlockOf(const std::string& data, int r) {
  return data.substr(static_cast<std::size_t>(585 * r + 549), 20);
}

// How each kind of work is slowed, so that the signal comes in its middle: the writes of
// CHANGE and of batch UNDO, which writes colour blocks, or the full-screen UNDO's reads of
// KORV.BAK, which it copies a chunk at a time.
std::vector<std::string> SlowedCommand(const std::string& board, bool undo, StopWhere where) {
  if (undo && where == StopWhere::kFullScreen) {
    return StraceCommand({"-P", board + "/KORV.BAK", "-e", "trace=pread64", "-e",
                          "inject=pread64:delay_enter=500000"});
  }
  return StraceCommand({"-e", "trace=pwrite64", "-e", "inject=pwrite64:delay_enter=2000"});
}

// The record named in `said` after `before`, or -1.
int RecordIn(const std::string& said, const std::string& before) {
  if (!said.starts_with(before)) return -1;
  return std::atoi(said.c_str() + before.size());
}

// Waits until `begun` holds, then sends `sig` to the program that `wrapper_pid`'s strace runs.
bool SignalOnceBegun(pid_t wrapper_pid, const std::function<bool()>& begun, int sig) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!begun()) {
    if (std::chrono::steady_clock::now() > end) return false;
    ::usleep(10000);
  }
  const pid_t tracee = FirstChild(wrapper_pid);
  return tracee > 0 && ::kill(tracee, sig) == 0;
}

void StopAndUndo(const StopCase& c) {
  TempDir board;
  std::filesystem::create_directories(board / "ZUN/GFILES");
  const std::string user = board / "ZUN/GFILES/USER.LST";
  const std::string original = tools::MakeUserFile(kStopRecords, 23);
  const std::string changed = ChangedAll(original);
  WriteFile(user, original);
  // The work has begun once record 1 holds what it is to get.
  const std::string& target = c.undo ? original : changed;
  const std::function<bool()> begun = [&] {
    return BlockOf(ReadFile(user), 1) == BlockOf(target, 1);
  };
  std::vector<std::string> command = SlowedCommand(board.path(), c.undo, c.where);
  std::vector<std::string> lines;
  int status = -1;
  std::size_t columns = 80;
  if (c.where == StopWhere::kFullScreen) {
    VtSession vt(board.path(), 25, 80, {}, command);
    vt.ToMenu();
    vt.LoadAndChooseAll();
    vt.Send("c");
    if (c.undo) {
      ASSERT_TRUE(vt.WaitForText("FINISHED", 30)) << vt.ScreenText();
      vt.Send("u");
    }
    ASSERT_TRUE(vt.WaitFor(begun, 30)) << vt.ScreenText();
    ASSERT_TRUE(SignalOnceBegun(vt.pid(), begun, c.sig));
    status = vt.WaitExit(30);
    lines = LinesAfterRestore(vt.raw());
  } else {
    if (c.undo) {
      ASSERT_EQ(RunDetached({"--change", "*"}, board.path()).status, 0);
      command.push_back("--undo");
    } else {
      command.insert(command.end(), {"--change", "*"});
    }
    if (c.where == StopWhere::kBatchInTerminal) {
      columns = 60;
      VtSession vt(board.path(), 25, 60, {}, command);
      ASSERT_TRUE(vt.WaitFor(begun, 30)) << "the work never began";
      ASSERT_TRUE(SignalOnceBegun(vt.pid(), begun, c.sig));
      status = vt.WaitExit(30);
      lines = TerminalLines(vt.raw());
      EXPECT_GE(lines.size(), 2u) << vt.raw();
    } else {
      Launch launch;
      launch.dir = board.path();
      const auto program = std::find(command.begin(), command.end(), ZUNCOLOR_BINARY);
      launch.wrapper.assign(command.begin(), program);
      const Started started = Start(std::vector<std::string>(program, command.end()), launch);
      ASSERT_TRUE(SignalOnceBegun(started.pid, begun, c.sig)) << "the work never began";
      const Captured run = Finish(started);
      status = run.wait_status;
      // No terminal to break it for: one line, for a log or a script.
      ASSERT_TRUE(run.err.ends_with("\n")) << run.err;
      lines = {run.err.substr(0, run.err.size() - 1)};
      EXPECT_EQ(lines[0].find('\n'), std::string::npos) << run.err;
      columns = 0;
    }
  }
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
  for (const std::string& line : lines) {
    if (columns > 0) {
      EXPECT_LE(line.size(), columns) << line;
    }
  }
  const std::string said = Joined(lines);
  const std::string word = c.undo ? "UNDO" : "CHANGE";
  const std::string range = c.undo ? " of 0 to 7999" : " of 1 to 7999";
  const int last = RecordIn(said, "zuncolor: " + word + " stopped after record ");
  ASSERT_GT(last, 0) << said;
  ASSERT_LT(last, kStopRecords - 1) << said;
  EXPECT_EQ(said, "zuncolor: " + word + " stopped after record " + std::to_string(last) + range +
                      "; KORV.BAK holds the file as it was loaded; zuncolor --undo puts it back");
  // Exactly the records up to the one named hold what the work gives them.
  const std::string now = ReadFile(user);
  for (int r = 1; r <= last; ++r) ASSERT_EQ(BlockOf(now, r), BlockOf(target, r)) << r;
  if (c.undo) {
    EXPECT_EQ(BlockOf(now, kStopRecords - 1), BlockOf(changed, kStopRecords - 1));
  } else {
    EXPECT_TRUE(now == Changed(original, 1, last)) << "records past " << last << " were written";
  }
  const Captured undo = RunDetached({"--undo"}, board.path());
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_TRUE(ReadFile(user) == original) << "--undo did not put the file back";
}

TEST(Interrupted, AnEndSignalStopsChangeOrUndoAndSaysWhere) {
  NEEDS("strace");
  const StopCase cases[] = {
      {"CHANGE, batch, SIGINT", false, StopWhere::kBatch, SIGINT},
      {"CHANGE, batch, SIGTERM", false, StopWhere::kBatch, SIGTERM},
      {"UNDO, batch, SIGINT", true, StopWhere::kBatch, SIGINT},
      {"UNDO, batch, SIGTERM", true, StopWhere::kBatch, SIGTERM},
      {"CHANGE, batch on a terminal, SIGINT", false, StopWhere::kBatchInTerminal, SIGINT},
      {"UNDO, batch on a terminal, SIGTERM", true, StopWhere::kBatchInTerminal, SIGTERM},
      {"CHANGE, full screen, SIGINT", false, StopWhere::kFullScreen, SIGINT},
      {"CHANGE, full screen, SIGTERM", false, StopWhere::kFullScreen, SIGTERM},
      {"UNDO, full screen, SIGINT", true, StopWhere::kFullScreen, SIGINT},
      {"UNDO, full screen, SIGTERM", true, StopWhere::kFullScreen, SIGTERM},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    StopAndUndo(c);
  }
}

}  // namespace
}  // namespace zuntest
