// The commands without a terminal, as a script or cron runs them: the real binary in a new
// session with no controlling terminal, standard input from /dev/null, cron's environment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "tests/test_support.h"
#include "tools/userfile_gen.h"

namespace zuntest {
namespace {

// A batch run as cron starts it, or with no environment at all.
Captured RunBatch(const std::string& dir, const std::vector<std::string>& args, int uid = -1,
                  bool no_environment = false) {
  return RunDetached(args, dir, uid, no_environment ? Environment::kEmpty : Environment::kCron);
}

class BatchTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(board / "ZUN/GFILES"); }
  std::string User() const { return board / "ZUN/GFILES/USER.LST"; }
  // The file with the template's colour block written into records `from` to `to`.
  static std::string Changed(std::string data, int from, int to) {
    for (int r = from; r <= to; ++r) data.replace(585 * r + 549, 20, data.substr(549, 20));
    return data;
  }
  TempDir board;
};

TEST_F(BatchTest, RangesWriteExactlyTheirColourBlocks) {
  struct Case {
    int records;
    const char* entry;
    int from, to;     // the records that must be written; from > to: none
    const char* out;  // the line on standard output; nullptr: refused with status 2
  };
  const Case cases[] = {
      {100, "*", 1, 99, "changed records 1 to 99 of 100; backup in KORV.BAK"},
      {100, "4:20", 4, 20, "changed records 4 to 20 of 100; backup in KORV.BAK"},
      {100, "5", 5, 5, "changed records 5 to 5 of 100; backup in KORV.BAK"},
      {100, "&H10", 16, 16, "changed records 16 to 16 of 100; backup in KORV.BAK"},
      {100, "0.4", 0, 0, "changed records 0 to 0 of 100; backup in KORV.BAK"},
      {100, "1 0", 10, 10, "changed records 10 to 10 of 100; backup in KORV.BAK"},
      {100, "100", 1, 0, "changed no records of 100; backup in KORV.BAK"},
      {100, "abc", 1, 0, nullptr},
      {100, "20:4", 1, 0, nullptr},
      {100, "5:5", 1, 0, nullptr},
      {100, "99999", 1, 0, nullptr},
      {100, "1:101", 1, 0, nullptr},
      {100, "", 1, 0, nullptr},
      {0, "*", 1, 0, "changed no records of 0; backup in KORV.BAK"},
      {0, "1", 1, 0, nullptr},
      {0, "1:2", 1, 0, nullptr},
      {1, "*", 1, 0, "changed no records of 1; backup in KORV.BAK"},
      {1, "0.4", 0, 0, "changed records 0 to 0 of 1; backup in KORV.BAK"},
      {32767, "*", 1, 32766, "changed records 1 to 32766 of 32767; backup in KORV.BAK"},
      {32767, "2:32767", 2, 32766, "changed records 2 to 32766 of 32767; backup in KORV.BAK"},
      {32767, "32768", 1, 0, nullptr},
  };
  std::map<int, std::string> files;
  for (int records : {0, 1, 100, 32767}) {
    files[records] = tools::MakeUserFile(records, static_cast<std::uint32_t>(records + 5), 100);
  }
  const std::string old_backup = "an older backup";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.records << " records, entry '" << c.entry << "'");
    const std::string& original = files[c.records];
    WriteFile(User(), original);
    WriteFile(board / "KORV.BAK", old_backup);
    std::filesystem::remove(board / "KORV.BA1");
    const Captured o = RunBatch(board.path(), {"--change", c.entry});
    if (c.out == nullptr) {
      EXPECT_EQ(o.status, 2);
      EXPECT_TRUE(o.out.empty());
      EXPECT_NE(o.err.find("'" + std::string(c.entry) + "'"), std::string::npos) << o.err;
      EXPECT_EQ(ReadFile(User()), original);
      EXPECT_EQ(ReadFile(board / "KORV.BAK"), old_backup);
      EXPECT_FALSE(FileExists(board / "KORV.BA1"));
    } else {
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_EQ(o.out, std::string(c.out) + "\n");
      EXPECT_TRUE(o.err.empty()) << o.err;
      EXPECT_TRUE(ReadFile(User()) == Changed(original, c.from, c.to)) << "other bytes changed";
      EXPECT_TRUE(ReadFile(board / "KORV.BAK") == original) << "the backup is not the file";
      EXPECT_EQ(ReadFile(board / "KORV.BA1"), old_backup);
    }
  }
}

TEST_F(BatchTest, UndoRestoresAndCheckCounts) {
  const std::string original = tools::MakeUserFile(50, 8);
  WriteFile(User(), original);
  // The generator gives every record colours of its own.
  Captured o = RunBatch(board.path(), {"--check"}, -1, true);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "50 records, 49 differ from record 0's colours\n");
  o = RunBatch(board.path(), {"--change", "10:19", "--file", "C:\\zun\\gfiles\\user.lst"}, -1,
               true);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(RunBatch(board.path(), {"--check"}).out,
            "50 records, 39 differ from record 0's colours\n");
  o = RunBatch(board.path(), {"--change", "*", "--quiet"});
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(o.out.empty());
  EXPECT_EQ(RunBatch(board.path(), {"--check", "--file", "ZUN/GFILES/USER.LST"}).out,
            "50 records, 0 differ from record 0's colours\n");
  // KORV.BAK now holds the file as the second --change found it.
  o = RunBatch(board.path(), {"--undo"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "restored the user file from KORV.BAK\n");
  EXPECT_TRUE(ReadFile(User()) == Changed(original, 10, 19));
  // The first backup went to KORV.BA1; put back by hand, the file is as it was.
  std::filesystem::copy_file(board / "KORV.BA1", board / "KORV.BAK",
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(RunBatch(board.path(), {"--undo", "--quiet"}).status, 0);
  EXPECT_TRUE(ReadFile(User()) == original);
}

TEST_F(BatchTest, FailuresSayWhyAndTouchNothing) {
  const std::string original = tools::MakeUserFile(20, 9);
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::vector<std::string> args;
    int uid;
    int status;
    const char* error;  // standard error, without "zuncolor: " and the line end
    bool backed_up;     // the step that failed came after the backup
  };
  const std::string decoy = board / "DECOY";
  const Case cases[] = {
      {"a directory", [] {}, {"--change", "*", "--file", "ZUN"}, -1, 1, "INVALID FILE NAME", false},
      {"a missing file",
       [] {},
       {"--change", "*", "--file", "NOPE.LST"},
       -1,
       1,
       "INVALID FILE NAME",
       false},
      {"a file too large",
       [&] {
         WriteFile(board / "BIG.LST", "");
         ASSERT_EQ(::truncate((board / "BIG.LST").c_str(), 585LL * 32768), 0);
       },
       {"--change", "*", "--file", "BIG.LST"},
       -1,
       1,
       "FILE TOO LARGE",
       false},
      {"a backup that cannot be written",
       [&] { ASSERT_EQ(::symlink(decoy.c_str(), (board / "KORV.BAK").c_str()), 0); },
       {"--change", "*"},
       -1,
       1,
       "BACKUP FAILED - FILE NOT LOADED: Access denied - KORV.BAK",
       false},
      {"a read-only user file",
       [&] {
         ::chmod(User().c_str(), 0444);
         ::chmod(board.path().c_str(), 0777);
       },
       {"--change", "3:5"},
       65534,
       1,
       "CHANGE FAILED AT RECORD # 3",
       true},
      {"no backup to undo",
       [] {},
       {"--undo"},
       -1,
       1,
       "UNDO FAILED - USER FILE NOT RESTORED: File not found - KORV.BAK",
       false},
      {"a read-only user file to undo",
       [&] {
         WriteFile(board / "KORV.BAK", original);
         ::chmod((board / "KORV.BAK").c_str(), 0644);
         ::chmod(User().c_str(), 0444);
         ::chmod(board.path().c_str(), 0777);
       },
       {"--undo"},
       65534,
       1,
       "UNDO FAILED - USER FILE NOT RESTORED: Access denied - C:\\ZUN\\GFILES\\USER.LST",
       false},
      {"a check of a missing file",
       [] {},
       {"--check", "--file", "NOPE.LST"},
       -1,
       1,
       "INVALID FILE NAME",
       false},
      {"a path longer than the field",
       [] {},
       {"--check", "--file", std::string(41, 'x')},
       -1,
       2,
       "--file: a path of at most 40 characters, as LOAD FILE takes",
       false},
  };
  std::string not_run;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.uid >= 0 && ::geteuid() != 0) {
      not_run += std::string(not_run.empty() ? "" : ", ") + c.name;
      continue;
    }
    for (const auto& entry : std::filesystem::directory_iterator(board.path())) {
      if (entry.path().filename() != "ZUN") std::filesystem::remove_all(entry.path());
    }
    ::chmod(board.path().c_str(), 0700);
    WriteFile(User(), original);
    ::chmod(User().c_str(), 0644);
    WriteFile(decoy, "decoy");
    c.prepare();
    const std::string backup_before = ReadFile(board / "KORV.BAK");
    const Captured o = RunBatch(board.path(), c.args, c.uid);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.err, "zuncolor: " + std::string(c.error) + "\n");
    EXPECT_TRUE(o.out.empty());
    EXPECT_TRUE(ReadFile(User()) == original);
    EXPECT_EQ(ReadFile(decoy), "decoy");
    if (!std::filesystem::is_symlink(board / "KORV.BAK")) {
      EXPECT_TRUE(ReadFile(board / "KORV.BAK") == (c.backed_up ? original : backup_before));
    }
  }
  if (!not_run.empty())
    GTEST_SKIP() << "not run, for want of root to act as another user: " << not_run;
}

}  // namespace
}  // namespace zuntest
