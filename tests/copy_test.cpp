// COPY: its reports, its destination rules and its temporary names.
#include "host/files/copy.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "host/files/dos_files.h"
#include "host/files/file_reason.h"
#include "host/testing/scripted_host.h"
#include "tests/test_support.h"

namespace zuntest {
namespace {

// Each test gets its own temporary directory, which stands for the drive.
class CopyTest : public ::testing::Test {
 protected:
  host::CommandResult Copy(const std::string& from, const std::string& to) {
    // The drive's directory is given with its own symbolic links resolved, and plain names in
    // `from` and `to` are looked up there.
    return host::CopyFile(from, to, std::filesystem::canonical(c.path()).string());
  }
  TempDir c;
};

// The report is compared whole, with its spacing and line ends, and failures repeat the name just
// as it was typed.
TEST_F(CopyTest, ReportsTable) {
  WriteFile(c / "USER.LST", "data");
  struct Case {
    std::string from, to, report;
    bool ok;
  };
  // "user.lst" finds USER.LST because case is ignored, so that copy is onto itself. A missing
  // directory and another drive are both reported as denied access, against the destination's
  // name.
  const Case cases[] = {
      {"USER.LST", "KORV.BAK", "        1 file(s) copied\n", true},
      {"USER.LST", "x y.bak", "        1 file(s) copied\n", true},
      {"NOPE.LST", "KORV.BAK", "File not found - NOPE.LST\n        0 file(s) copied\n", false},
      {"user.lst", "USER.LST", "File cannot be copied onto itself\n        0 file(s) copied\n",
       false},
      {"USER.LST", "NODIR\\X.BAK", "Access denied - NODIR\\X.BAK\n        0 file(s) copied\n",
       false},
      {"USER.LST", "E:\\X.BAK", "Access denied - E:\\X.BAK\n        0 file(s) copied\n", false},
  };
  for (const Case& cs : cases) {
    const host::CommandResult r = Copy(cs.from, cs.to);
    EXPECT_EQ(r.output, cs.report) << cs.from << " -> " << cs.to;
    EXPECT_EQ(r.succeeded, cs.ok) << cs.from << " -> " << cs.to;
  }
  EXPECT_EQ(ReadFile(c / "KORV.BAK"), "data");
  EXPECT_EQ(ReadFile(c / "x y.bak"), "data");
  // The refused copy onto itself must not have emptied or removed its source.
  EXPECT_EQ(ReadFile(c / "USER.LST"), "data");
}

// Here the names differ but the file is one and the same, through a hard link as the source and a
// symbolic link as the destination. Comparing path names would miss the first, and writing over
// the destination would destroy the only copy of the data.
TEST_F(CopyTest, OntoItselfThroughALinkTouchesNeither) {
  WriteFile(c / "USER.LST", "data");
  ASSERT_EQ(::link((c / "USER.LST").c_str(), (c / "HARD.LST").c_str()), 0);
  ASSERT_EQ(::symlink("USER.LST", (c / "SOFT.LST").c_str()), 0);
  EXPECT_FALSE(Copy("HARD.LST", "USER.LST").succeeded);
  EXPECT_FALSE(Copy("USER.LST", "SOFT.LST").succeeded);
  EXPECT_EQ(ReadFile(c / "USER.LST"), "data");
}

TEST_F(CopyTest, ReplacesKeepingModeAndLeavesNoTemporaryFile) {
  WriteFile(c / "USER.LST", "new contents");
  WriteFile(c / "KORV.BAK", "old");
  ::chmod((c / "KORV.BAK").c_str(), 0640);
  EXPECT_TRUE(Copy("USER.LST", "KORV.BAK").succeeded);
  EXPECT_EQ(ReadFile(c / "KORV.BAK"), "new contents");
  struct stat st;
  ASSERT_EQ(::stat((c / "KORV.BAK").c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions, including the
  // set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(c.path())) {
    (void)entry;
    ++files;
  }
  // Only USER.LST and KORV.BAK may be there; a temporary file left behind would make a third.
  EXPECT_EQ(files, 2);
}

// The old file is read-only and so is its directory, so it can neither be written in place nor
// replaced by a new file. The temporary directory itself is opened to other users so that the
// child can reach the source.
TEST_F(CopyTest, UnwritableDirectoryLeavesTheDestinationAlone) {
  std::filesystem::create_directories(c / "ro");
  WriteFile(c / "USER.LST", "data");
  WriteFile(c / "ro/KORV.BAK", "old");
  ::chmod(c.path().c_str(), 0755);
  ::chmod((c / "USER.LST").c_str(), 0644);
  ::chmod((c / "ro/KORV.BAK").c_str(), 0444);
  ::chmod((c / "ro").c_str(), 0555);
  // Root writes anywhere, so the copy runs in a child as the unprivileged user nobody.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The groups go first, because a process that has given up root may no longer change them. The
  // child leaves through _exit, so it runs none of the destructors or test reporting that belong
  // to the parent. Its codes are 0 for a refused copy, 1 for one that succeeded and 3 when it
  // could not change user.
  if (child == 0) {
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(3);
    }
    ::_exit(Copy("USER.LST", "ro\\KORV.BAK").succeeded ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Checked before the result, since with this code the copy was never tried.
  ASSERT_NE(WEXITSTATUS(status), 3) << "cannot become the user nobody";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the copy into an unwritable directory succeeded";
  // The directory gets its write permission back afterwards, so that its contents can be removed
  // at the end.
  EXPECT_EQ(ReadFile(c / "ro/KORV.BAK"), "old");
  ::chmod((c / "ro").c_str(), 0755);
}

// Bytes that differ from place to place, so that a block copied to the wrong place shows.
std::string Patterned(std::size_t size) {
  std::string bytes(size, '\0');
  // The shifts and exclusive-ors below turn one nonzero state into another. A start of zero would
  // stay zero and give a string of equal bytes. The start is fixed, so equal sizes give equal
  // contents.
  std::uint32_t x = 2463534242u;
  for (char& byte : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = static_cast<char>(x);
  }
  return bytes;
}

// The program's own backup over a file of the same content is replaced only; over any other
// content the old file is kept under the second name first. The source lies on this file
// system, where the kernel copies it, and on another, where it is read and written.
TEST_F(CopyTest, KeepsTheOldBackupWhereverItDiffers) {
  const std::size_t mib = std::size_t{1} << 20;
  const std::string source = Patterned(2 * mib + mib / 2 + 7);
  auto flipped = [&](std::size_t at) {
    std::string bytes = source;
    bytes[at] = static_cast<char>(bytes[at] ^ 1);
    return bytes;
  };
  struct Case {
    const char* name;
    std::string old_backup;
    bool kept;
  };
  const Case cases[] = {
      {"the same", source, false},
      {"first byte", flipped(0), true},
      {"first byte of the second MiB", flipped(mib), true},
      {"last byte", flipped(source.size() - 1), true},
      {"one byte short", source.substr(0, source.size() - 1), true},
      {"one byte long", source + "x", true},
      {"empty", "", true},
  };
  TempDir other("/dev/shm");
  struct stat here_st {};
  struct stat there_st {};
  ASSERT_EQ(::stat(c.path().c_str(), &here_st), 0);
  const bool another_fs =
      ::stat(other.path().c_str(), &there_st) == 0 && there_st.st_dev != here_st.st_dev;
  std::vector<std::string> sources = {c / "USER.LST"};
  if (another_fs) sources.push_back(other / "USER.LST");
  host::CopyPlan checks;
  checks.own_destination = true;
  checks.keep_replaced_as = "KORV.BA1";
  for (const std::string& from : sources) {
    WriteFile(from, source);
    for (const Case& cs : cases) {
      WriteFile(c / "KORV.BAK", cs.old_backup);
      WriteFile(c / "KORV.BA1", "an older KORV.BA1");
      const host::CommandResult r =
          host::CopyFile(from, "KORV.BAK", std::filesystem::canonical(c.path()).string(), checks);
      EXPECT_TRUE(r.succeeded) << from << ", " << cs.name << ": " << r.output;
      EXPECT_TRUE(ReadFile(c / "KORV.BAK") == source) << from << ", " << cs.name;
      EXPECT_TRUE(ReadFile(c / "KORV.BA1") == (cs.kept ? cs.old_backup : "an older KORV.BA1"))
          << from << ", " << cs.name;
    }
  }
  if (!another_fs) GTEST_SKIP() << "/dev/shm is not another file system here";
}

// The files a copy replaces are closed soon after it, whatever held their last name.
TEST_F(CopyTest, NoReplacedFileStaysOpen) {
  auto deleted_open = [] {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      const auto target = std::filesystem::read_symlink(entry.path(), error);
      if (!error && target.string().ends_with(" (deleted)")) ++count;
    }
    return count;
  };
  const int before = deleted_open();
  const std::string content = Patterned(3 << 20);
  WriteFile(c / "USER.LST", content);
  WriteFile(c / "KORV.BAK", "old");
  WriteFile(c / "KORV.BA1", "older");
  host::CopyPlan own;
  own.own_destination = true;
  own.keep_replaced_as = "KORV.BA1";
  const std::string drive = std::filesystem::canonical(c.path()).string();
  ASSERT_TRUE(host::CopyFile("USER.LST", "KORV.BAK", drive, own).succeeded);
  ASSERT_TRUE(host::CopyFile("USER.LST", "KORV.BAK", drive, own).succeeded);
  WriteFile(c / "NEW.LST", "new");
  ASSERT_TRUE(Copy("NEW.LST", "USER.LST").succeeded);
  bool closed = false;
  for (int i = 0; i < 200 && !closed; ++i) {
    closed = deleted_open() == before;
    if (!closed) ::usleep(10000);
  }
  EXPECT_TRUE(closed) << deleted_open() - before << " replaced files still open";
  EXPECT_EQ(ReadFile(c / "KORV.BA1"), "old");
  EXPECT_TRUE(ReadFile(c / "KORV.BAK") == content);
}

// The named copies of the DOS services: a staged backup is in place only once kept, and a
// restore goes in place only over the very files it was given.
TEST_F(CopyTest, NamedCopiesDoWhatTheirNamesSay) {
  WriteFile(c / "USER.LST", "the board");
  host::DosFiles files(c.path());
  host::CommandResult staged = files.StageBackup("USER.LST", "KORV.BAK", "KORV.BA1");
  EXPECT_EQ(staged.output, "        1 file(s) copied\n");
  EXPECT_FALSE(FileExists(c / "KORV.BAK")) << "a staged backup has its name already";
  EXPECT_FALSE(files.FinishBackup(false).succeeded);
  EXPECT_FALSE(FileExists(c / "KORV.BAK")) << "a dropped backup was put in place";
  EXPECT_EQ(files.FinishBackup(true).reason, "No copy to finish");

  staged = files.StageBackup("USER.LST", "KORV.BAK", "KORV.BA1");
  ASSERT_TRUE(staged.succeeded) << staged.output;
  ASSERT_TRUE(files.FinishBackup(true).succeeded);
  EXPECT_EQ(ReadFile(c / "KORV.BAK"), "the board");
  host::BackupOrigin origin;
  ASSERT_EQ(files.ReadOrigin("KORV.BAK", origin), host::FileStatus::kOk);
  EXPECT_EQ(origin.dos_path, "USER.LST");

  WriteFile(c / "USER.LST", "the BOARD");
  host::RestoreChecks checks;
  ASSERT_EQ(files.Stat("KORV.BAK", false, checks.backup), host::FileStatus::kOk);
  ASSERT_EQ(files.Stat("USER.LST", false, checks.destination), host::FileStatus::kOk);
  struct Case {
    const char* name;
    bool other_backup;  // the backup is touched after the checks were taken
    bool ok;
    std::string report;
    std::string user_file;
  };
  const Case cases[] = {
      {"another backup", true, false, "File changed - KORV.BAK\n        0 file(s) copied\n",
       "the BOARD"},
      {"the very files", false, true, "        1 file(s) copied\n", "the board"},
  };
  for (const Case& cs : cases) {
    host::RestoreChecks given = checks;
    if (cs.other_backup) given.backup.mtime_ns += 1;
    const host::CommandResult r = files.RestoreInPlace("KORV.BAK", "USER.LST", given);
    EXPECT_EQ(r.succeeded, cs.ok) << cs.name;
    EXPECT_EQ(r.output, cs.report) << cs.name;
    EXPECT_EQ(ReadFile(c / "USER.LST"), cs.user_file) << cs.name;
    if (cs.ok) {
      EXPECT_EQ(r.written.inode, checks.destination.inode) << "not restored in place";
    }
  }
}

// Command names other than COPY get the usual DOS message and do nothing, while "copy" is accepted
// in lower case.
TEST_F(CopyTest, OnlyCopyIsKnown) {
  host::ScriptedHost machine(c.path());
  const host::CommandResult r = machine.RunCommand({"DEL", "USER.LST"});
  EXPECT_FALSE(r.succeeded);
  EXPECT_EQ(r.output, "Bad command or file name\n");
  WriteFile(c / "A", "1");
  EXPECT_TRUE(machine.RunCommand({"copy", "A", "B"}).succeeded);
}

// COPY keeps the command interpreter's words for a write that fails, which are not always
// those of the other services ("Disk full").
TEST(CopyWordsTest, AWriteThatFailsSaysWhatCopySays) {
  struct Case {
    int error;
    const char* name;
    const char* words;
  };
  const Case cases[] = {
      {ENOSPC, "KORV.BAK", "Insufficient disk space"},
      {EDQUOT, "KORV.BAK", "Insufficient disk space"},
      {EFBIG, "KORV.BAK", "Insufficient disk space"},
      {EIO, "KORV.BAK", "Write failure - KORV.BAK"},
      {EIO, "", "Write failure"},
      {EROFS, "KORV.BAK", "Read-only file system - KORV.BAK"},
      {EMFILE, "KORV.BAK", "Too many open files"},
      {ENFILE, "KORV.BAK", "Too many open files"},
      {EACCES, "KORV.BAK", "Access denied - KORV.BAK"},
      {EXDEV, "C:\\USER.LST", "Access denied - C:\\USER.LST"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::CopyWriteReason(c.error, c.name), c.words)
        << "errno " << c.error << ", name '" << c.name << "'";
  }
  EXPECT_EQ(host::FileReason(host::FileStatus::kNoSpace, "USER.LST"), "Disk full - USER.LST");
}

}  // namespace
}  // namespace zuntest
