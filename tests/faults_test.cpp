// Faults and bad input: a disk that refuses, a file that goes away, signals in the middle of
// CHANGE, and paths of every awkward kind. Nothing may be lost.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "console/console.h"
#include "console/sound.h"
#include "console/text.h"
#include "tests/test_support.h"
#include "tests/vt_session.h"
#include "tools/userfile_gen.h"
#include "ui/menu.h"
#include "userfile/apply.h"
#include "userfile/loadfile.h"
#include "userfile/undo.h"
#include "userfile/userfile.h"

namespace zuntest {
namespace {

// Every file under `dir` with its contents.
std::map<std::string, std::string> Tree(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string rel = std::filesystem::relative(entry.path(), dir).string();
    // Asked first because is_regular_file follows links: a link to a file would be recorded as
    // that file's contents, and a change of the link itself would not show.
    if (entry.is_symlink()) {
      files[rel] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      // Only regular files are opened. Reading the fifo here would wait for a writer that never
      // comes.
      files[rel] = ReadFile(entry.path().string());
    } else {
      files[rel] = "<other>";
    }
  }
  return files;
}

// A drive with one proper user file, things that are not regular files, and names full of
// characters that mean something to a shell.
class BadPathTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // The tests count the tones of an error, so sound has to be on.
    console::SoundOn = 1;
    std::filesystem::create_directories(drive / "ZUN/GFILES");
    std::filesystem::create_directories(drive / "adir");
    WriteFile(drive / "ZUN/GFILES/USER.LST", tools::MakeUserFile(3, 1));
    ASSERT_EQ(::mkfifo((drive / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("nowhere.lst", (drive / "dangling").c_str()), 0);
    ASSERT_EQ(::symlink("ZUN/GFILES/USER.LST", (drive / "link.lst").c_str()), 0);
    // If one of these names ever went through a shell, the commands inside it would create a file
    // X or Y, which the test looks for afterwards.
    for (const char* name :
         {"name with blanks.lst", "semi;colon.lst", "pipe|name.lst", "$(touch X).lst",
          "`touch Y`.lst", "quote'\"s.lst", "star*.lst", "my board;$(touch X)|`touch Y`'\"&*.lst",
          "\xc3\xa9t\xc3\xa9.lst", "KORV.BAK"}) {
      WriteFile(drive / name, tools::MakeUserFile(2, 2));
    }
    // 36 letters and the 4 of ".lst" make a name of exactly 40 characters.
    forty = std::string(36, 'f') + ".lst";
    WriteFile(drive / forty, tools::MakeUserFile(2, 3));
  }
  std::string forty;
};

TEST_F(BadPathTest, EachKindHasItsOutcomeAndTouchesNothingElse) {
  enum Outcome { kRefused, kLoaded };
  const std::pair<std::string, Outcome> cases[] = {
      {"", kRefused},
      {"    ", kRefused},
      {"adir", kRefused},
      {"C:\\ADIR", kRefused},
      {"fifo", kRefused},
      {"/dev/zero", kRefused},
      {"/dev/null", kRefused},
      {"dangling", kRefused},
      {"name with blanks.lst", kLoaded},
      {"semi;colon.lst", kLoaded},
      {"pipe|name.lst", kLoaded},
      {"$(touch X).lst", kLoaded},
      {"`touch Y`.lst", kLoaded},
      {"quote'\"s.lst", kLoaded},
      {"star*.lst", kLoaded},
      {"my board;$(touch X)|`touch Y`'\"&*.lst", kLoaded},
      {"*.lst", kRefused},
      {"C:\\ZUN\\..\\ZUN\\GFILES\\USER.LST", kLoaded},
      {"ZUN\\GFILES\\USER.LST\\more", kRefused},
      {forty, kLoaded},
      {"D:\\ZUN\\GFILES\\USER.LST", kRefused},
      {"c:\\zUn\\GfIlEs\\uSeR.lSt", kLoaded},
      {"C:\\ZUN\\GFILES\\NOPE.LST", kRefused},
      {"C:\\ZUN\\GFILES", kRefused},
      {"link.lst", kLoaded},
      {"\x82t\x82.lst", kLoaded},
      // The backups are never a user file.
      {"KORV.BAK", kRefused},
      {"korv.bak", kRefused},
  };
  for (const auto& [path, outcome] : cases) {
    SCOPED_TRACE("path '" + path + "'");
    // Taken afresh for each path, since an earlier load may have left a KORV.BA1 behind.
    auto before = Tree(drive.path());
    userfile::ResetState();
    // The prompt starts with the default path in it. One Del for each of its characters empties
    // the field before the case's path is typed.
    for (std::size_t i = 0; i < userfile::UserPath.size(); ++i) machine->AddKey(0, kDel);
    Type(path);
    Keys({"\r"});
    // Tones add up over all the paths, so the sweeps are counted from here on.
    const std::size_t tones_before = machine->Tones().size();
    userfile::LoadFileCommand();
    std::string row1 = Row(1);
    while (!row1.empty() && row1.back() == ' ') row1.pop_back();
    switch (outcome) {
      case kRefused:
        EXPECT_EQ(row1, "INVALID FILE NAME");
        EXPECT_EQ(userfile::FileLoaded, 0);
        break;
      case kLoaded:
        EXPECT_EQ(userfile::FileLoaded, 1);
        // After a load the backup must equal the file that the typed path resolves to, which also
        // proves that the right file was opened.
        EXPECT_EQ(ReadFile(drive / "KORV.BAK"),
                  ReadFile(*host::ResolveDosPath(path, std::filesystem::canonical(drive.path()))));
        break;
    }
    // A refusal sounds ten error sweeps and a load none.
    EXPECT_EQ(ErrorSweeps(machine->Tones(), tones_before), outcome == kLoaded ? 0 : 10);
    auto after = Tree(drive.path());
    // Only KORV.BAK may be written, and only by a load, which keeps a KORV.BAK of other
    // content as KORV.BA1.
    if (outcome == kLoaded) {
      // A name missing from the map reads as an empty string, so a KORV.BA1 that is absent both
      // before and after compares equal. When the backup's content changed, its old content must
      // be found in KORV.BA1.
      const bool replaced = before["KORV.BAK"] != after["KORV.BAK"];
      EXPECT_EQ(after["KORV.BA1"], replaced ? before["KORV.BAK"] : before["KORV.BA1"]);
      for (const char* name : {"KORV.BAK", "KORV.BA1"}) {
        // The two backups have been checked above; taking them out of both maps lets the
        // comparison below demand that everything else is unchanged.
        after.erase(name);
        before.erase(name);
      }
    }
    EXPECT_TRUE(after == before) << "other files changed";
    EXPECT_FALSE(FileExists(drive / "X"));
    EXPECT_FALSE(FileExists(drive / "Y"));
    // Put the original KORV.BAK file back for the next case.
    WriteFile(drive / "KORV.BAK", tools::MakeUserFile(2, 2));
  }
}

class LostFileTest : public HostTest {};

// CHANGE must open the file as it exists and never create it, or a new file would appear with
// little but colour blocks in it.
TEST_F(LostFileTest, UserFileDeletedAfterLoadIsNeverCreated) {
  console::SoundOn = 1;
  std::filesystem::create_directories(drive / "ZUN/GFILES");
  WriteFile(drive / "ZUN/GFILES/USER.LST", tools::MakeUserFile(6, 4));
  // Enter alone accepts the default path, which is where this file lies.
  Keys({"\r"});
  userfile::LoadFileCommand();
  ASSERT_EQ(userfile::FileLoaded, 1);
  std::filesystem::remove(drive / "ZUN/GFILES/USER.LST");
  // The failure names the first record it tried, so starting at 2 shows that the number follows
  // the range.
  userfile::RangeFrom = 2;
  userfile::ApplyColors();
  EXPECT_EQ(Row(20), console::FixedField("CHANGE FAILED AT RECORD # 2", 80));
  EXPECT_EQ(ErrorSweeps(machine->Tones()), 10);
  EXPECT_FALSE(FileExists(drive / "ZUN/GFILES/USER.LST"));
  // UNDO puts the backup back in its place.
  userfile::UndoCommand();
  EXPECT_EQ(ReadFile(drive / "ZUN/GFILES/USER.LST"), ReadFile(drive / "KORV.BAK"));
}

TEST_F(LostFileTest, ChangeOnAReadOnlyMount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a tmpfs";
  TempDir mounted;
  if (::mount("tmpfs", mounted.path().c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  const std::string data = tools::MakeUserFile(5, 6);
  // Written while the mount still allows it; the remount below then makes the whole file system
  // read-only.
  WriteFile(mounted / "USER.LST", data);
  ASSERT_EQ(::mount(nullptr, mounted.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  console::SoundOn = 1;
  for (std::size_t i = 0; i < userfile::UserPath.size(); ++i) machine->AddKey(0, kDel);
  Type(mounted / "USER.LST");
  Keys({"\r"});
  userfile::LoadFileCommand();
  // Loading succeeds because it only reads the user file; the backup goes to the drive, which can
  // still be written.
  EXPECT_EQ(userfile::FileLoaded, 1);
  userfile::RangeFrom = 1;
  userfile::ApplyColors();
  EXPECT_EQ(Row(20), console::FixedField("CHANGE FAILED AT RECORD # 1", 80));
  EXPECT_EQ(ReadFile(mounted / "USER.LST"), data);
  ::umount2(mounted.path().c_str(), MNT_DETACH);
}

// The real binary under strace, which makes chosen system calls fail or slow down.
class BinaryFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NEEDS("strace");
    std::filesystem::create_directories(board / "ZUN/GFILES");
  }
  std::string UserFile() const { return board / "ZUN/GFILES/USER.LST"; }
  std::unique_ptr<VtSession> Start(std::vector<std::string> strace_options) {
    // -f follows the processes the program starts, and the trace goes to /dev/null because strace
    // would otherwise write it to the terminal that is being tested.
    std::vector<std::string> command = {"strace", "-f", "-o", "/dev/null"};
    command.insert(command.end(), strace_options.begin(), strace_options.end());
    command.push_back(ZUNCOLOR_BINARY);
    auto vt = std::make_unique<VtSession>(
        board.path(), 25, 80, std::vector<std::pair<std::string, std::string>>{}, command);
    vt->ToMenu("n");
    return vt;
  }
  // Every colour block holds either its old bytes or the template's; nothing else changed.
  void ExpectBlocksOldOrTemplate(const std::string& original) {
    // A record is 585 bytes: 549 before the colour block, 20 in it and 16 after. The template is
    // the block of the first record. A block written only in part would match neither its old
    // bytes nor the template.
    const std::string now = ReadFile(UserFile());
    ASSERT_EQ(now.size(), original.size());
    const std::string templ = original.substr(549, 20);
    int changed = 0;
    for (std::size_t r = 0; r * 585 + 585 <= now.size(); ++r) {
      const std::size_t at = r * 585;
      EXPECT_EQ(now.compare(at, 549, original, at, 549), 0) << "record " << r;
      EXPECT_EQ(now.compare(at + 569, 16, original, at + 569, 16), 0) << "record " << r;
      const std::string block = now.substr(at + 549, 20);
      EXPECT_TRUE(block == original.substr(at + 549, 20) || block == templ) << "record " << r;
      changed += block != original.substr(at + 549, 20);
    }
    // Without at least one changed block the signal came before any write, and the test would have
    // proved nothing.
    EXPECT_GT(changed, 0);
  }
  TempDir board;
};

// Each record takes one write and the first one written is record 1, so the fifth failure leaves
// records 1 to 4 with the template's colours and those from 5 on as they were.
TEST_F(BinaryFaultTest, WriteFailingPartWayStopsAndUndoRestores) {
  const std::string original = tools::MakeUserFile(20, 12);
  WriteFile(UserFile(), original);
  // Only the fifth write fails: UNDO writes in place too, and must be let through.
  auto vt = Start({"-e", "trace=pwrite64", "-e", "inject=pwrite64:error=ENOSPC:when=5"});
  vt->LoadAndChooseAll();
  vt->Send("c");
  ASSERT_TRUE(vt->WaitForText("CHANGE FAILED AT RECORD # 5")) << vt->ScreenText();
  const std::string now = ReadFile(UserFile());
  for (int r = 1; r < 20; ++r) {
    EXPECT_EQ(now.substr(585 * r + 549, 20),
              r <= 4 ? original.substr(549, 20) : original.substr(585 * r + 549, 20))
        << r;
  }
  vt->Send("u");
  // The undo runs in another process, so the file is polled until it has its old contents again.
  EXPECT_TRUE(vt->WaitFor([&] { return ReadFile(UserFile()) == original; }));
  vt->Send("e");
  // strace ends with the exit status of the program it runs, so this is the program's own status.
  const int status = vt->WaitExit();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A backup that cannot be brought safely to disk counts as failed, and without a backup the file
// is not loaded.
TEST_F(BinaryFaultTest, FsyncFailingDuringTheBackupLoadsNothing) {
  const std::string original = tools::MakeUserFile(7, 13);
  WriteFile(UserFile(), original);
  auto vt = Start({"-e", "trace=fsync", "-e", "inject=fsync:error=EIO"});
  vt->Send("l");
  ASSERT_TRUE(vt->WaitForText("ENTER FULL PATHNAME"));
  vt->Send("\r");
  ASSERT_TRUE(vt->WaitForText("BACKUP FAILED - FILE NOT LOADED")) << vt->ScreenText();
  EXPECT_TRUE(vt->WaitForText("RECORDS 1 TO 1"));
  // The count also shows that the failed backup left neither a partial KORV.BAK nor a temporary
  // file.
  EXPECT_EQ(Tree(board.path()).size(), 3u) << "only ZUN, GFILES and USER.LST";
  vt->Send("c");  // nothing loaded: CHANGE does nothing
  vt->Send("e");
  const int status = vt->WaitExit();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ReadFile(UserFile()), original);
}

TEST_F(BinaryFaultTest, SignalsDuringChangeLeaveWholeBlocksAndRestoreTheTerminal) {
  // Each write is slowed down, so that the signal comes in the middle of the records.
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    const std::string original = tools::MakeUserFile(32767, static_cast<std::uint32_t>(sig));
    WriteFile(UserFile(), original);
    auto vt = Start({"-e", "trace=pwrite64", "-e", "inject=pwrite64:delay_enter=2000"});
    vt->LoadAndChooseAll();
    vt->Send("c");
    ASSERT_TRUE(vt->WaitForText("Changed Record #")) << vt->ScreenText();
    vt->Settle(0.2);
    const pid_t tracee = FirstChild(vt->pid());
    ASSERT_GT(tracee, 0);
    ::kill(tracee, sig);
    const int status = vt->WaitExit(20);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    // The terminal is given back first; then the words that say where CHANGE stopped.
    const std::string said = Joined(LinesAfterRestore(vt->raw()));
    EXPECT_TRUE(said.starts_with("zuncolor: CHANGE stopped after record ")) << said;
    EXPECT_TRUE(said.ends_with("; zuncolor --undo puts it back")) << said;
    EXPECT_TRUE(vt->raw().ends_with("\r\n"));
    ExpectBlocksOldOrTemplate(original);
  }
}

TEST(Hangup, ClosingTheTerminalEndsTheProgram) {
  TempDir board;
  VtSession vt(board.path(), 25, 80);
  // Waits until the program has drawn its opening screen, so that the hangup meets it running and
  // not still starting.
  ASSERT_TRUE(vt.WaitForText("(version 2.6)"));
  vt.Hangup();
  const int status = vt.WaitExit(10);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << status;
}

}  // namespace
}  // namespace zuntest
