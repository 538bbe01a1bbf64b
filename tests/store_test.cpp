// The backups as a store that one run at a time owns: batch commands on the real binary, as
// root and as other users, with links, kernel files, overlapping runs and files replaced
// under a run. Each case starts from a board of its own and checks every file that matters.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "tests/test_support.h"
#include "tools/userfile_gen.h"

namespace zuntest {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kNobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                          "--clear-groups"};

// The real binary with `args` in `dir`, behind `wrapper` (setpriv, strace).
Started Spawn(const std::string& dir, const std::vector<std::string>& args,
              const std::vector<std::string>& wrapper = {}) {
  std::vector<std::string> argv = {ZUNCOLOR_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  Launch launch;
  launch.dir = dir;
  launch.wrapper = wrapper;
  return Start(argv, launch);
}

Captured Batch(const std::string& dir, const std::vector<std::string>& args,
               const std::vector<std::string>& wrapper = {}) {
  return Finish(Spawn(dir, args, wrapper));
}

const std::string kAbsent = "(nothing)";
std::string Held(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return kAbsent;
  if (S_ISLNK(st.st_mode)) return "(a link)";
  return ReadFile(path);
}

// A start directory that is drive C:, with ZUN\GFILES\USER.LST, open to every user.
struct Board {
  Board() {
    fs::create_directories(start / "ZUN/GFILES");
    original = tools::MakeUserFile(40, 5);
    WriteFile(User(), original);
    for (const std::string& dir : {start.path(), start / "ZUN", start / "ZUN/GFILES"}) {
      ::chmod(dir.c_str(), 0777);
    }
    ::chmod(User().c_str(), 0666);
  }
  std::string User() const { return start / "ZUN/GFILES/USER.LST"; }
  std::string Bak() const { return start / "KORV.BAK"; }
  std::string Ba1() const { return start / "KORV.BA1"; }
  // The names in the board other than its directories, relative to it.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(start.path())) {
      if (!entry.is_directory()) {
        names.push_back(entry.path().lexically_relative(start.path()).string());
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  TempDir start;
  std::string original;
};

// What a batch run must give and leave.
struct Expected {
  int status;
  std::string err;  // the whole standard error
};

void ExpectRun(const Captured& got, const Expected& want) {
  EXPECT_EQ(got.status, want.status) << got.err;
  EXPECT_EQ(got.err, want.err);
}

const std::string kUndoFailed = "zuncolor: UNDO FAILED - USER FILE NOT RESTORED: ";

// Batch --undo puts back only a backup made from the very file, with nothing but colours
// written to it since; otherwise it says why and writes and creates nothing.
TEST(BatchUndoTest, RestoresOnlyABackupMadeFromThisFile) {
  struct Case {
    const char* name;
    std::function<void(Board&)> before;  // runs before the --undo
    std::vector<std::string> undo;       // its arguments after --undo
    Expected want;
  };
  const Case cases[] = {
      {"another board's backup",
       [](Board& b) {
         fs::create_directories(b.start / "OTHER");
         WriteFile(b.start / "OTHER/USER.LST", tools::MakeUserFile(12, 9));
         ASSERT_EQ(Batch(b.start.path(), {"--change", "*", "--file", "OTHER/USER.LST"}).status, 0);
       },
       {},
       {1, kUndoFailed + "KORV.BAK WAS NOT MADE FROM THIS FILE\n"}},
      {"an empty file's backup",
       [](Board& b) { WriteFile(b.Bak(), ""); },
       {},
       {1, kUndoFailed + "KORV.BAK WAS NOT MADE FROM THIS FILE\n"}},
      {"the board's own bytes written since the backup",
       [](Board& b) {
         ASSERT_EQ(Batch(b.start.path(), {"--change", "*", "--quiet"}).status, 0);
         std::string now = ReadFile(b.User());
         now[585 * 3 + 10] = 'Z';  // a user's name, not a colour
         WriteFile(b.User(), now);
       },
       {},
       {1, kUndoFailed + "KORV.BAK WAS NOT MADE FROM THIS FILE\n"}},
      {"a mistyped user file",
       [](Board& b) {
         ASSERT_EQ(Batch(b.start.path(), {"--change", "*", "--quiet"}).status, 0);
       },
       {"--file", "USERS.LST"},
       {1, kUndoFailed + "File not found - USERS.LST\n"}},
      {"the older backup named as the user file",
       [](Board& b) {
         WriteFile(b.Ba1(), tools::MakeUserFile(3, 3));
         ASSERT_EQ(Batch(b.start.path(), {"--change", "*", "--quiet"}).status, 0);
       },
       {"--file", "KORV.BA1"},
       {1, "zuncolor: INVALID FILE NAME: KORV.BA1 IS A BACKUP, NOT A USER FILE\n"}},
      {"a backup that is a link",
       [](Board& b) {
         const std::string secret = b.start / "SECRET";
         WriteFile(secret, b.original);
         ::chmod(secret.c_str(), 0600);
         ASSERT_EQ(::symlink(secret.c_str(), b.Bak().c_str()), 0);
       },
       {},
       {1, kUndoFailed + "Access denied - KORV.BAK\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board b;
    c.before(b);
    if (HasFatalFailure()) return;
    const std::string user = Held(b.User()), bak = Held(b.Bak()), ba1 = Held(b.Ba1());
    const std::vector<std::string> names = b.Names();
    std::vector<std::string> args = {"--undo"};
    args.insert(args.end(), c.undo.begin(), c.undo.end());
    ExpectRun(Batch(b.start.path(), args), c.want);
    EXPECT_TRUE(Held(b.User()) == user) << "the user file was written";
    EXPECT_TRUE(Held(b.Bak()) == bak) << "KORV.BAK was written";
    EXPECT_TRUE(Held(b.Ba1()) == ba1) << "KORV.BA1 was written";
    EXPECT_EQ(b.Names(), names) << "a file was made or removed";
  }
}

// The undo that is allowed writes the very file in place: its other names and the handles
// held on it see the restored bytes.
TEST(BatchUndoTest, WritesInPlaceForEveryNameAndHandle) {
  Board b;
  const std::string other_name = b.start / "ZUN/GFILES/USER.LNK";
  ASSERT_EQ(::link(b.User().c_str(), other_name.c_str()), 0);
  struct stat before;
  ASSERT_EQ(::stat(b.User().c_str(), &before), 0);
  ASSERT_EQ(Batch(b.start.path(), {"--change", "*", "--quiet"}).status, 0);
  ASSERT_EQ(ReadFile(b.User()), ChangedAll(b.original));
  const int held = ::open(b.User().c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  const Captured undo = Batch(b.start.path(), {"--undo"});
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_EQ(undo.out, "restored the user file from KORV.BAK\n");
  EXPECT_TRUE(ReadFile(other_name) == b.original);
  EXPECT_TRUE(ReadFile("/proc/self/fd/" + std::to_string(held)) == b.original);
  ::close(held);
  struct stat after;
  ASSERT_EQ(::stat(b.User().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  // A second undo finds nothing to write and still holds.
  EXPECT_EQ(Batch(b.start.path(), {"--undo", "--quiet"}).status, 0);
  EXPECT_TRUE(ReadFile(b.User()) == b.original);
}

// KORV.BAK and KORV.BA1 are never a user file, by any name.
TEST(BackupStoreTest, TheBackupsAreNeverAUserFile) {
  Board b;
  WriteFile(b.Ba1(), tools::MakeUserFile(3, 3));
  ASSERT_EQ(Batch(b.start.path(), {"--change", "*", "--quiet"}).status, 0);
  ASSERT_EQ(::link(b.Bak().c_str(), (b.start / "ALIAS.LST").c_str()), 0);
  const std::string bak = Held(b.Bak()), ba1 = Held(b.Ba1()), user = Held(b.User());
  struct Case {
    std::vector<std::string> args;
    std::string which;
    int status;  // --check's status for a check that could not be made is 2
  };
  const Case cases[] = {
      {{"--change", "*", "--file", "KORV.BA1"}, "KORV.BA1", 1},
      {{"--change", "*", "--file", "korv.bak"}, "KORV.BAK", 1},
      {{"--change", "*", "--file", "ALIAS.LST"}, "KORV.BAK", 1},
      {{"--check", "--file", "KORV.BAK"}, "KORV.BAK", 2},
  };
  for (const auto& [args, which, status] : cases) {
    SCOPED_TRACE(args[args.size() - 1]);
    ExpectRun(Batch(b.start.path(), args), {status, "zuncolor: INVALID FILE NAME: " + which +
                                                        " IS A BACKUP, NOT A USER FILE\n"});
    EXPECT_TRUE(Held(b.Bak()) == bak);
    EXPECT_TRUE(Held(b.Ba1()) == ba1);
    EXPECT_TRUE(Held(b.User()) == user);
  }
}

// A load that loads nothing changes no backup: kernel files are no user files, however often
// they are named.
TEST(BackupStoreTest, AFailedLoadKeepsBothBackups) {
  Board b;
  const std::string older = tools::MakeUserFile(3, 3);
  WriteFile(b.Ba1(), older);
  WriteFile(b.Bak(), b.original);
  std::vector<std::string> kernel_files = {"/proc/self/stat"};
  if (FileExists("/sys/kernel/uevent_seqnum")) kernel_files.push_back("/sys/kernel/uevent_seqnum");
  for (const std::string& path : kernel_files) {
    SCOPED_TRACE(path);
    for (int run = 0; run < 2; ++run) {
      const Captured got = Batch(b.start.path(), {"--change", "*", "--file", path});
      EXPECT_EQ(got.status, 1);
      EXPECT_TRUE(got.err.starts_with("zuncolor: INVALID FILE NAME")) << got.err;
    }
    EXPECT_TRUE(ReadFile(b.Bak()) == b.original);
    EXPECT_TRUE(ReadFile(b.Ba1()) == older);
  }
  EXPECT_EQ(b.Names(), (std::vector<std::string>{"KORV.BA1", "KORV.BAK", "ZUN/GFILES/USER.LST"}));
}

// Each step of a load's rotation made to fail in turn. Every failure before the new backup
// has its name leaves KORV.BAK and KORV.BA1 as they were; a step back that fails too says
// which name now holds what, with status 1.
struct RotationFault {
  const char* name;
  bool older_in_ba1;                 // KORV.BA1 holds a backup before the run
  bool without_unnamed_files;        // the run cannot make unnamed files
  std::vector<std::string> injects;  // strace -e inject=...
  std::string reason;                // after "BACKUP FAILED - FILE NOT LOADED: "
  enum { kAsBefore, kTraded, kNewInBa1 } after;
};

const RotationFault kRotationFaults[] = {
    {"NewCopyCannotBeNamed",
     true,
     false,
     {"linkat:error=EIO"},
     "Write failure - KORV.BAK",
     RotationFault::kAsBefore},
    {"BackupsCannotTradeNames",
     true,
     false,
     {"renameat2:error=EIO"},
     "Access denied - KORV.BA1",
     RotationFault::kAsBefore},
    {"NewCopyCannotTakeItsName",
     true,
     false,
     {"renameat:error=EIO"},
     "Write failure - KORV.BAK",
     RotationFault::kAsBefore},
    {"NewCopyCannotTakeItsNameWithoutUnnamedFiles",
     true,
     true,
     {"renameat:error=EIO"},
     "Write failure - KORV.BAK",
     RotationFault::kAsBefore},
    {"NamesCannotBeTradedBack",
     true,
     false,
     {"renameat:error=EIO", "renameat2:error=EIO:when=2"},
     "Write failure - KORV.BAK; NOT PUT BACK: KORV.BAK HOLDS WHAT KORV.BA1 HELD, KORV.BA1 "
     "WHAT KORV.BAK HELD",
     RotationFault::kTraded},
    {"BackupsCannotTradeNamesOnThisFileSystem",
     true,
     false,
     {"renameat2:error=EINVAL"},
     "Cannot keep two backups on this file system - KORV.BA1",
     RotationFault::kAsBefore},
    {"NewCopyCannotTakeTheFreeName",
     false,
     false,
     {"linkat:error=EIO"},
     "Write failure - KORV.BAK",
     RotationFault::kAsBefore},
    {"NewCopyCannotTradeFromTheFreeName",
     false,
     false,
     {"renameat2:error=EIO"},
     "Access denied - KORV.BA1",
     RotationFault::kAsBefore},
    {"NewCopyCannotTradeWithoutUnnamedFiles",
     false,
     true,
     {"renameat2:error=EIO:when=2"},
     "Access denied - KORV.BA1",
     RotationFault::kAsBefore},
    {"NewCopyCannotBeDroppedFromTheFreeName",
     false,
     false,
     {"renameat2:error=EIO", "unlinkat:error=EIO"},
     "Access denied - KORV.BA1; NOT PUT BACK: KORV.BA1 HOLDS THE NEW COPY",
     RotationFault::kNewInBa1},
};

void PrintTo(const RotationFault& fault, std::ostream* out) { *out << fault.name; }

class RotationFaultTest : public ::testing::TestWithParam<RotationFault> {};

TEST_P(RotationFaultTest, LosesNeitherBackup) {
  NEEDS("strace");
  const RotationFault& fault = GetParam();
  Board b;
  const std::string older = tools::MakeUserFile(3, 33), oldest = tools::MakeUserFile(2, 44);
  WriteFile(b.Bak(), older);
  if (fault.older_in_ba1) WriteFile(b.Ba1(), oldest);
  std::vector<std::string> wrapper = {"strace", "-f", "-o", "/dev/null"};
  for (const std::string& inject : fault.injects) {
    wrapper.insert(wrapper.end(), {"-e", "inject=" + inject});
  }
  if (fault.without_unnamed_files) wrapper.push_back(NO_TMPFILE_BINARY);
  const Captured got = Batch(b.start.path(), {"--change", "*"}, wrapper);
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.err, "zuncolor: BACKUP FAILED - FILE NOT LOADED: " + fault.reason + "\n");
  EXPECT_TRUE(ReadFile(b.User()) == b.original) << "the user file was written";
  const std::string ba1_before = fault.older_in_ba1 ? oldest : kAbsent;
  switch (fault.after) {
    case RotationFault::kAsBefore:
      EXPECT_TRUE(Held(b.Bak()) == older) << "KORV.BAK";
      EXPECT_TRUE(Held(b.Ba1()) == ba1_before) << "KORV.BA1";
      break;
    case RotationFault::kTraded:
      EXPECT_TRUE(Held(b.Bak()) == oldest) << "KORV.BAK";
      EXPECT_TRUE(Held(b.Ba1()) == older) << "KORV.BA1";
      break;
    case RotationFault::kNewInBa1:
      EXPECT_TRUE(Held(b.Bak()) == older) << "KORV.BAK";
      EXPECT_TRUE(Held(b.Ba1()) == b.original) << "KORV.BA1";
      break;
  }
  std::vector<std::string> names = {"KORV.BAK", "ZUN/GFILES/USER.LST"};
  if (Held(b.Ba1()) != kAbsent) names.insert(names.begin(), "KORV.BA1");
  EXPECT_EQ(b.Names(), names);
}

// Where the file system cannot trade two names, a load with only KORV.BAK before it names
// the new copy aside and moves KORV.BAK to the free name.
TEST(BackupStoreTest, RotatesWhereNamesCannotBeTraded) {
  NEEDS("strace");
  Board b;
  const std::string older = tools::MakeUserFile(3, 33);
  WriteFile(b.Bak(), older);
  const Captured got =
      Batch(b.start.path(), {"--change", "*", "--quiet"},
            {"strace", "-f", "-o", "/dev/null", "-e", "inject=renameat2:error=EINVAL:when=1"});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_TRUE(Held(b.Bak()) == b.original);
  EXPECT_TRUE(Held(b.Ba1()) == older);
  EXPECT_EQ(b.Names(), (std::vector<std::string>{"KORV.BA1", "KORV.BAK", "ZUN/GFILES/USER.LST"}));
}

INSTANTIATE_TEST_SUITE_P(Load, RotationFaultTest, ::testing::ValuesIn(kRotationFaults),
                         [](const ::testing::TestParamInfo<RotationFault>& c) {
                           return std::string(c.param.name);
                         });

// Which file a backup was made from decides what a load may drop and what --undo takes.
// Each step is a batch run on one board; `refusal` is the whole standard error of a step
// that must be refused, empty for one that must succeed.
struct ProvenanceStep {
  std::vector<std::string> args;
  std::string refusal;
};
struct ProvenanceCase {
  const char* name;
  std::vector<ProvenanceStep> steps;
  bool board_original_in_a_backup;  // afterwards
  bool undo_restores_it;            // and --undo then takes that backup
  bool two_backups = true;          // KORV.BA1 is there at the end
};

const std::string kOnlyCopy =
    "zuncolor: BACKUP FAILED - FILE NOT LOADED: KORV.BA1 IS THE ONLY COPY OF "
    "C:\\ZUN\\GFILES\\USER.LST BEFORE ITS CHANGE; UNDO IT OR MOVE KORV.BA1 AWAY\n";

const ProvenanceCase kProvenanceCases[] = {
    {"AWrongFileChangedThenTheBoardReloaded",
     {{{"--change", "1:5"}, ""},
      {{"--change", "*", "--file", "wrong.lst"}, ""},
      {{"--change", "*"}, kOnlyCopy}},
     true,
     true},
    {"TwoWrongFilesInARow",
     {{{"--change", "1:5"}, ""},
      {{"--change", "*", "--file", "wrong.lst"}, ""},
      {{"--change", "*", "--file", "other.lst"}, kOnlyCopy}},
     true,
     true},
    // Runs on files with nothing to write make no backup, so they push none out.
    {"RunsThatWriteNothingKeepBothBackups",
     {{{"--change", "1:5"}, ""},
      {{"--change", "*", "--file", "empty.lst"}, ""},
      {{"--change", "*", "--file", "one.lst"}, ""}},
     true,
     true,
     false},
    {"TheNightlyJobKeepsWorking",
     {{{"--change", "1:5"}, ""},
      {{"--change", "6:9"}, ""},
      {{"--change", "*"}, ""},
      {{"--change", "*"}, ""}},
     false,
     false},
    {"AWrongFileThatStillHoldsItsBackupMayBeDropped",
     {{{"--change", "*", "--file", "wrong.lst"}, ""},
      {{"--undo", "--file", "wrong.lst"}, ""},
      {{"--change", "1:5"}, ""},
      {{"--change", "6:9"}, ""}},
     true,
     false},
};

void PrintTo(const ProvenanceCase& c, std::ostream* out) { *out << c.name; }

class ProvenanceTest : public ::testing::TestWithParam<ProvenanceCase> {};

// The steps of `c` behind `wrapper`; `more_names` are the files the route leaves beside the
// backups.
void RunProvenance(const ProvenanceCase& c, const std::vector<std::string>& wrapper,
                   const std::vector<std::string>& more_names) {
  Board b;
  WriteFile(b.start / "empty.lst", "");
  WriteFile(b.start / "one.lst", tools::MakeUserFile(1, 7));
  WriteFile(b.start / "other.lst", tools::MakeUserFile(4, 9));
  WriteFile(b.start / "wrong.lst", tools::MakeUserFile(3, 8));
  for (const ProvenanceStep& step : c.steps) {
    SCOPED_TRACE(::testing::PrintToString(step.args));
    const std::string bak = Held(b.Bak()), ba1 = Held(b.Ba1()), user = ReadFile(b.User());
    const Captured got = Batch(b.start.path(), step.args, wrapper);
    if (step.refusal.empty()) {
      EXPECT_EQ(got.status, 0) << got.err;
      continue;
    }
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err, step.refusal);
    EXPECT_TRUE(Held(b.Bak()) == bak && Held(b.Ba1()) == ba1) << "a backup changed";
    EXPECT_TRUE(ReadFile(b.User()) == user) << "the user file was written";
  }
  const bool kept = Held(b.Bak()) == b.original || Held(b.Ba1()) == b.original;
  EXPECT_EQ(kept, c.board_original_in_a_backup);
  if (c.undo_restores_it) {
    // --undo finds the backup made from the board, whichever name holds it.
    const Captured undo = Batch(b.start.path(), {"--undo"}, wrapper);
    EXPECT_EQ(undo.status, 0) << undo.err;
    EXPECT_TRUE(ReadFile(b.User()) == b.original) << "the undo did not bring it back";
  }
  std::vector<std::string> names = {"KORV.BAK"};
  if (c.two_backups) names.insert(names.begin(), "KORV.BA1");
  names.insert(names.end(), more_names.begin(), more_names.end());
  names.insert(names.end(),
               {"ZUN/GFILES/USER.LST", "empty.lst", "one.lst", "other.lst", "wrong.lst"});
  EXPECT_EQ(b.Names(), names);
}

TEST_P(ProvenanceTest, NoLoadDropsTheOnlyCopyOfAFile) { RunProvenance(GetParam(), {}, {}); }

// Where the file system keeps no user attributes, the records live in KORV.ORG.
TEST_P(ProvenanceTest, NoLoadDropsTheOnlyCopyWithoutUserAttributes) {
  NEEDS("strace");
  RunProvenance(GetParam(),
                {"strace", "-f", "-o", "/dev/null", "-e",
                 "inject=fsetxattr,fgetxattr,lgetxattr:error=EOPNOTSUPP"},
                {"KORV.ORG"});
}

INSTANTIATE_TEST_SUITE_P(Batch, ProvenanceTest, ::testing::ValuesIn(kProvenanceCases),
                         [](const ::testing::TestParamInfo<ProvenanceCase>& c) {
                           return std::string(c.param.name);
                         });

// --list-backups names the file each backup was made from; --undo --file takes the one made
// from that file and says which.
TEST(BackupStoreTest, EachBackupSaysWhichFileItWasMadeFrom) {
  Board b;
  WriteFile(b.start / "wrong.lst", tools::MakeUserFile(3, 8));
  const Captured none = Batch(b.start.path(), {"--list-backups"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "KORV.BAK: none\nKORV.BA1: none\n");
  ASSERT_EQ(Batch(b.start.path(), {"--change", "1:5", "--quiet"}).status, 0);
  ASSERT_EQ(Batch(b.start.path(), {"--change", "*", "--file", "wrong.lst", "--quiet"}).status, 0);
  const Captured listed = Batch(b.start.path(), {"--list-backups"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  struct stat one, user;
  ASSERT_EQ(::stat((b.start / "wrong.lst").c_str(), &one), 0);
  ASSERT_EQ(::stat(b.User().c_str(), &user), 0);
  const std::string start = fs::canonical(b.start.path()).string();
  auto line = [](const std::string& name, const std::string& dos, const std::string& host,
                 const struct stat& st) {
    return name + ": made from " + dos + " (" + host + ", device " + std::to_string(st.st_dev) +
           ", inode " + std::to_string(st.st_ino) + ") at ";
  };
  const std::string bak = line("KORV.BAK", "wrong.lst", start + "/wrong.lst", one);
  const std::string ba1 =
      line("KORV.BA1", "C:\\ZUN\\GFILES\\USER.LST", start + "/ZUN/GFILES/USER.LST", user);
  EXPECT_TRUE(listed.out.starts_with(bak)) << listed.out;
  EXPECT_NE(listed.out.find("\n" + ba1), std::string::npos) << listed.out;
  const Captured undo = Batch(b.start.path(), {"--undo"});
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_EQ(undo.out, "restored the user file from KORV.BA1\n");
  EXPECT_TRUE(ReadFile(b.User()) == b.original);
  // A backup written since it was made records nothing.
  WriteFile(b.Ba1(), ReadFile(b.Ba1()) + "x");
  EXPECT_NE(Batch(b.start.path(), {"--list-backups"}).out.find("KORV.BA1: records no source"),
            std::string::npos);
}

// A load whose KORV.BAK already holds the file's bytes copies and flushes nothing.
TEST(BackupStoreTest, ALoadOfWhatKorvBakHoldsCopiesNothing) {
  NEEDS("strace");
  Board b;
  // After a change and its undo the file holds what KORV.BAK holds again.
  ASSERT_EQ(Batch(b.start.path(), {"--change", "*", "--quiet"}).status, 0);
  ASSERT_EQ(Batch(b.start.path(), {"--undo", "--quiet"}).status, 0);
  ASSERT_TRUE(ReadFile(b.Bak()) == ReadFile(b.User()));
  struct stat before;
  ASSERT_EQ(::stat(b.Bak().c_str(), &before), 0);
  TempDir logs;
  const std::string log = logs / "calls";
  const Captured got = Batch(b.start.path(), {"--change", "*", "--quiet"},
                             {"strace", "-f", "-o", log, "-e",
                              "trace=fsync,copy_file_range,linkat,renameat,renameat2,openat"});
  EXPECT_EQ(got.status, 0) << got.err;
  const std::string calls = ReadFile(log);
  for (const char* call : {"fsync(", "copy_file_range(", "linkat(", "rename", "O_TMPFILE"}) {
    EXPECT_EQ(calls.find(call), std::string::npos) << call << " in\n" << calls;
  }
  struct stat after;
  ASSERT_EQ(::stat(b.Bak().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_TRUE(ReadFile(b.Bak()) == b.original);
}

// Another user who may write the start directory swaps KORV.BAK for a FIFO while the run
// opens it: the run looks at what the name holds before it opens it, so the FIFO is never
// opened, and the load is refused.
TEST(BackupStoreTest, ABackupSwappedForAFifoAsItIsOpenedIsNeverOpened) {
  NEEDS("strace");
  Board b;
  const std::string older = tools::MakeUserFile(3, 33);
  WriteFile(b.Bak(), older);
  TempDir logs;
  const std::string log = logs / "calls";
  // Every open waits a while before the kernel looks the name up (the opens of a path walk
  // name only its parts, which strace cannot pick by path), and the first that names
  // KORV.BAK is the moment to swap it.
  const Started run = Spawn(b.start.path(), {"--change", "*"},
                            {"strace", "-f", "-qq", "-y", "-o", log, "-e", "trace=openat", "-e",
                             "inject=openat:delay_enter=200000"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ReadFile(log).find("KORV.BAK") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_NE(ReadFile(log).find("KORV.BAK"), std::string::npos) << "KORV.BAK was never opened";
  const std::string aside = b.start / "aside";
  ASSERT_EQ(::rename(b.Bak().c_str(), aside.c_str()), 0);
  ASSERT_EQ(::mkfifo(b.Bak().c_str(), 0666), 0);
  const Captured got = Finish(run);
  EXPECT_NE(got.status, 0) << got.err;
  // No open that gave a descriptor for reading or writing reached the FIFO.
  const std::string calls = ReadFile(log);
  std::size_t at = 0;
  for (std::size_t end; (end = calls.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = calls.substr(at, end - at);
    if (line.find("openat(") == std::string::npos || line.find("O_PATH") != std::string::npos) {
      continue;
    }
    const std::size_t result = line.rfind(") = ");
    if (result == std::string::npos || line.compare(result + 4, 1, "-") == 0) continue;
    struct stat st;
    EXPECT_FALSE(::stat(b.Bak().c_str(), &st) == 0 && S_ISFIFO(st.st_mode) &&
                 line.find(b.Bak(), result) != std::string::npos)
        << "the FIFO was opened: " << line;
  }
  EXPECT_TRUE(ReadFile(aside) == older);
  EXPECT_TRUE(ReadFile(b.User()) == b.original) << "the user file was written";
}

// The lock a run holds on its start directory, as the kernel lists it: "FLOCK ... WRITE pid
// major:minor:inode".
bool DirectoryLocked(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return false;
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  const std::string locks = ReadFile("/proc/locks");
  for (std::size_t at = 0; at < locks.size();) {
    std::size_t end = locks.find('\n', at);
    if (end == std::string::npos) end = locks.size();
    const std::string line = locks.substr(at, end - at);
    if (line.find("FLOCK") != std::string::npos && line.find(inode) != std::string::npos) {
      return true;
    }
    at = end + 1;
  }
  return false;
}

bool WaitUntil(const std::function<bool()>& done, double seconds = 10) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// A --change '*' whose every write waits 20 ms, started.
Started SlowChange(const Board& b) {
  return Spawn(b.start.path(), {"--change", "*"},
               {"strace", "-f", "-o", "/dev/null", "-e", "inject=pwrite64:delay_enter=20000"});
}

// Two runs at once: the second fails at once, and the file as it was before the first's
// change stays in a backup.
TEST(BackupStoreTest, OneRunAtATime) {
  NEEDS("strace");
  Board b;
  const Started first = SlowChange(b);
  ASSERT_TRUE(WaitUntil([&] { return DirectoryLocked(b.start.path()); }));
  const auto asked = std::chrono::steady_clock::now();
  ExpectRun(Batch(b.start.path(), {"--change", "*"}),
            {1, "zuncolor: BACKUP FAILED - FILE NOT LOADED: KORV.BAK IN USE BY ANOTHER RUN\n"});
  ExpectRun(Batch(b.start.path(), {"--undo"}),
            {1, kUndoFailed + "KORV.BAK IN USE BY ANOTHER RUN\n"});
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5)) << "it waited";
  const Captured done = Finish(first);
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_TRUE(ReadFile(b.User()) == ChangedAll(b.original));
  EXPECT_TRUE(ReadFile(b.Bak()) == b.original);
  EXPECT_FALSE(FileExists(b.Ba1()));
}

// Two runs from different start directories on one user file: the one that comes second to
// its CHANGE is refused while the first writes.
TEST(BackupStoreTest, OneWriterOfAUserFile) {
  NEEDS("strace");
  Board b;
  const std::string elsewhere = b.start / "OTHER";
  fs::create_directories(elsewhere);
  const Started first = SlowChange(b);
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(b.User()) != b.original; }));
  ExpectRun(Batch(elsewhere, {"--change", "*", "--file", "../ZUN/GFILES/USER.LST"}),
            {1, "zuncolor: CHANGE FAILED AT RECORD # 1: USER FILE IN USE BY ANOTHER RUN\n"});
  EXPECT_EQ(Finish(first).status, 0);
  EXPECT_TRUE(ReadFile(b.User()) == ChangedAll(b.original));
}

// CHANGE ends well only when its writes are in the file that the path names at the end.
TEST(BackupStoreTest, UserFileReplacedDuringChange) {
  NEEDS("strace");
  Board b;
  const Started run = SlowChange(b);
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(b.User()) != b.original; }));
  // A board that saves by rename puts a new file in the path's place.
  const std::string saved = b.start / "ZUN/GFILES/USER.NEW";
  WriteFile(saved, b.original);
  ASSERT_EQ(::rename(saved.c_str(), b.User().c_str()), 0);
  ExpectRun(Finish(run),
            {1, "zuncolor: CHANGE FAILED AT RECORD # 1: USER FILE REPLACED DURING CHANGE\n"});
  EXPECT_TRUE(ReadFile(b.User()) == b.original);
}

// The new KORV.BAK is the running user's own and no more open than the user file, whatever
// the one it replaces was.
TEST(BackupStoreTest, TheNewBackupIsTheRunningUsersOwn) {
  NEEDS("root", "setpriv");
  {
    SCOPED_TRACE("root backs up a 0600 user file over another user's backup");
    Board b;
    ::chmod(b.User().c_str(), 0600);
    WriteFile(b.Bak(), "another user's backup");
    ASSERT_EQ(::chown(b.Bak().c_str(), 65534, 65534), 0);
    ::chmod(b.Bak().c_str(), 0644);
    ASSERT_EQ(Batch(b.start.path(), {"--change", "*", "--quiet"}).status, 0);
    struct stat st;
    ASSERT_EQ(::stat(b.Bak().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(ReadFile(b.Bak()) == b.original);
  }
  {
    SCOPED_TRACE("an operator loads three times over a backup of mode 0");
    Board b;
    WriteFile(b.Bak(), tools::MakeUserFile(2, 2));
    ::chmod(b.Bak().c_str(), 0);
    for (int run = 0; run < 3; ++run) {
      const Captured got = Batch(b.start.path(), {"--change", "*", "--quiet"}, kNobody);
      ASSERT_EQ(got.status, 0) << got.err;
    }
    struct stat st;
    ASSERT_EQ(::stat(b.Bak().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask) << "the user file's mode, as the umask lets it";
    // The later runs find nothing to write and leave both backups as the first left them.
    EXPECT_TRUE(ReadFile(b.Bak()) == b.original) << "the file before the change is in no file";
    EXPECT_EQ(Batch(b.start.path(), {"--undo", "--quiet"}, kNobody).status, 0);
  }
}

// Copies left by runs that were killed, where unnamed files cannot be made, are removed by
// the next run that holds the lock; a live run's are not.
TEST(BackupStoreTest, StaleCopiesAreRemoved) {
  Board b;
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  const std::string stale = ".zuncolor-copy-" + std::to_string(dead) + "-AbCdEf";
  const std::string live = ".zuncolor-copy-" + std::to_string(::getpid()) + "-AbCdEf";
  for (const std::string& dir : {b.start.path(), b.start / "ZUN/GFILES"}) {
    WriteFile(dir + "/" + stale, "stale");
    WriteFile(dir + "/" + live, "live");
  }
  ASSERT_EQ(Batch(b.start.path(), {"--change", "*", "--quiet"}).status, 0);
  ASSERT_EQ(Batch(b.start.path(), {"--undo", "--quiet"}).status, 0);
  EXPECT_EQ(b.Names(), (std::vector<std::string>{live, "KORV.BAK", "ZUN/GFILES/" + live,
                                                 "ZUN/GFILES/USER.LST"}));
}

// The calls of a run that touch files, with how often each is made: strace's log of a
// whole run, "PID name(...".
std::map<std::string, int> FileCalls(const std::string& dir, const std::vector<std::string>& args,
                                     const std::string& log) {
  const Captured traced = Batch(dir, args, {"strace", "-f", "-o", log, "-e", "trace=%file,%desc"});
  EXPECT_EQ(traced.status, 0) << traced.err;
  std::map<std::string, int> calls;
  const std::string lines = ReadFile(log);
  for (std::size_t at = 0; at < lines.size();) {
    std::size_t end = lines.find('\n', at);
    if (end == std::string::npos) end = lines.size();
    const std::string line = lines.substr(at, end - at);
    at = end + 1;
    const std::size_t name = line.find_first_not_of(' ', line.find(' '));
    const std::size_t paren = line.find('(');
    if (name == std::string::npos || paren == std::string::npos || paren < name) continue;
    const std::string call = line.substr(name, paren - name);
    if (!call.empty() && std::all_of(call.begin(), call.end(), [](char c) {
          return std::islower(static_cast<unsigned char>(c)) || std::isdigit(c) || c == '_';
        })) {
      ++calls[call];
    }
  }
  return calls;
}

// Every colour block of `now` holds its bytes of `before` or the template's; nothing else
// differs.
bool OldOrTemplateBlocks(const std::string& now, const std::string& before) {
  if (now.size() != before.size()) return false;
  const std::string templ = before.substr(549, 20);
  for (std::size_t at = 0; at < now.size(); ++at) {
    if (now[at] == before[at]) continue;
    const std::size_t record = at / 585, in = at % 585;
    if (record == 0 || in < 549 || in >= 569) return false;
    if (now.compare(585 * record + 549, 20, templ) != 0) return false;
  }
  return true;
}

// What a board is before the run that is killed.
struct CrashStart {
  const char* name;
  std::vector<std::string> args;  // the run that is killed
  bool older_backup;              // KORV.BAK holds another file before it
  bool changed;                   // the run before it changed every record
  bool oldest_backup = false;     // and KORV.BA1 a file older still
};

// The batch command killed at each of its file-system calls in turn, as storage engines
// are tested: afterwards the user file is as it was, changed, or (for CHANGE) changed in
// some records; the file before the change is in a backup whenever the user file is not
// that file; an older backup is in one of the two names; no temporary file is left; and an
// undo brings the file before the change back byte for byte.
const CrashStart kCrashStarts[] = {
    {"ChangeWithNoBackupBefore", {"--change", "*", "--quiet"}, false, false},
    {"ChangeOverAnOlderBackup", {"--change", "*", "--quiet"}, true, false},
    {"UndoOfAChange", {"--undo", "--quiet"}, false, true},
    // A nightly run after the change: nothing to write, and no backup to lose.
    {"ChangeWithNothingToWrite", {"--change", "*", "--quiet"}, false, true},
    {"ChangeOverTwoOlderBackups", {"--change", "*", "--quiet"}, true, false, true},
};

void PrintTo(const CrashStart& start, std::ostream* out) { *out << start.name; }

class CrashTest : public ::testing::TestWithParam<CrashStart> {};

TEST_P(CrashTest, KilledAtEveryFileSystemCallLosesNothing) {
  NEEDS("strace");
  {
    const CrashStart& start = GetParam();
    const std::string older = tools::MakeUserFile(3, 33), oldest = tools::MakeUserFile(2, 44);
    auto prepare = [&](Board& b) {
      ::chmod(b.start.path().c_str(), 0755);
      if (start.older_backup) WriteFile(b.Bak(), older);
      if (start.oldest_backup) WriteFile(b.Ba1(), oldest);
      if (start.changed) {
        ASSERT_EQ(Batch(b.start.path(), {"--change", "*", "--quiet"}).status, 0);
      }
    };
    std::map<std::string, int> calls;
    {
      Board b;
      prepare(b);
      TempDir logs;
      calls = FileCalls(b.start.path(), start.args, logs / "calls");
    }
    ASSERT_FALSE(calls.empty());
    int kills = 0;
    for (const auto& [call, count] : calls) {
      for (int n = 1; n <= count; ++n) {
        SCOPED_TRACE(call + " #" + std::to_string(n));
        Board b;
        prepare(b);
        const std::string before = ReadFile(b.User());
        const Captured killed =
            Batch(b.start.path(), start.args,
                  {"strace", "-f", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                   "inject=" + call + ":signal=KILL:when=" + std::to_string(n)});
        kills += killed.status != 0;
        const std::string user = ReadFile(b.User());
        const std::string bak = Held(b.Bak()), ba1 = Held(b.Ba1());
        ASSERT_TRUE(user == before || OldOrTemplateBlocks(user, b.original) ||
                    OldOrTemplateBlocks(b.original, user))
            << "the user file is neither as it was nor changed in colours only";
        if (user != b.original) {
          EXPECT_TRUE(bak == b.original || ba1 == b.original) << "the original is in no file";
        }
        if (start.older_backup) {
          EXPECT_TRUE(bak == older || ba1 == older || bak == b.original)
              << "the older backup is in no file";
        }
        // The oldest goes only once the new backup has its name and the older one KORV.BA1.
        if (start.oldest_backup) {
          EXPECT_TRUE(bak == oldest || ba1 == oldest || (bak == b.original && ba1 == older))
              << "the oldest backup is gone before the rotation was done";
        }
        std::vector<std::string> names = b.Names();
        std::erase_if(names, [&](const std::string& name) {
          // With two backups the new one is named aside first; the next run removes what a
          // killed run left so.
          return name == "KORV.BAK" || name == "KORV.BA1" || name == "ZUN/GFILES/USER.LST" ||
                 (start.oldest_backup && name.starts_with(".zuncolor-copy-"));
        });
        EXPECT_TRUE(names.empty()) << "left behind: " << names.front();
        const Captured undo = Batch(b.start.path(), {"--undo", "--quiet"});
        if (start.oldest_backup) {
          std::vector<std::string> after = b.Names();
          std::erase_if(after, [](const std::string& name) {
            return name == "KORV.BAK" || name == "KORV.BA1" || name == "ZUN/GFILES/USER.LST";
          });
          EXPECT_TRUE(after.empty()) << "left behind after the next run: " << after.front();
        }
        if (user != b.original) {
          EXPECT_EQ(undo.status, 0) << undo.err;
        }
        EXPECT_TRUE(ReadFile(b.User()) == b.original) << "the undo did not bring it back";
      }
    }
    EXPECT_GT(kills, 10) << "the runs were not killed";
  }
}

// Each start a test of its own, so that ctest runs them side by side.
INSTANTIATE_TEST_SUITE_P(Batch, CrashTest, ::testing::ValuesIn(kCrashStarts),
                         [](const ::testing::TestParamInfo<CrashStart>& c) {
                           return std::string(c.param.name);
                         });

}  // namespace
}  // namespace zuntest
