// The commands without a terminal, as a script or cron runs them: the real binary in a new
// session with no controlling terminal, standard input from /dev/null, cron's environment.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>

#include "tests/test_support.h"
#include "tools/userfile_gen.h"

namespace zuntest {
namespace {

// A batch run as cron starts it, or with no environment at all.
Captured RunBatch(const std::string& dir, const std::vector<std::string>& args, int uid = -1,
                  bool no_environment = false) {
  // RunBatch takes the directory before the arguments and RunDetached takes them the other way
  // round, so the two are swapped here.
  return RunDetached(args, dir, uid, no_environment ? Environment::kEmpty : Environment::kCron);
}

class BatchTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so each one starts with its own board
  // directory holding only ZUN/GFILES. USER.LST is not there yet: a test must write it before it
  // runs the binary.
  void SetUp() override { std::filesystem::create_directories(board / "ZUN/GFILES"); }
  std::string User() const { return board / "ZUN/GFILES/USER.LST"; }
  // The file with the template's colour block written into records `from` to `to`.
  TempDir board;
};

// A script's range is "*", "N" or "A:B" in decimal with A <= B; anything else is refused
// with the forms taken, and a range the file holds no record of with the records there are.
TEST_F(BatchTest, RangesWriteExactlyTheirColourBlocks) {
  enum Refusal { kTaken, kNotARange, kNoRecord };
  struct Case {
    int records;
    const char* entry;
    int from, to;     // the records that must be written; from > to: none
    const char* out;  // the line on standard output when taken
    Refusal refusal = kTaken;
    bool matching = false;  // records 10 to 19 already hold the template's colours
  };
  const Case cases[] = {
      {100, "*", 1, 99, "changed 99 records of 1 to 99; backup in KORV.BAK"},
      {100, "4:20", 4, 20, "changed 17 records of 4 to 20; backup in KORV.BAK"},
      {100, "5", 5, 5, "changed record 5; backup in KORV.BAK"},
      {100, "007", 7, 7, "changed record 7; backup in KORV.BAK"},
      {100, "5:5", 5, 5, "changed record 5; backup in KORV.BAK"},
      {100, "95:100", 95, 99, "changed 5 records of 95 to 99; backup in KORV.BAK"},
      {100, "95:121", 95, 99, "changed 5 records of 95 to 99; backup in KORV.BAK"},
      {100, "1:99999999999999999999", 1, 99, "changed 99 records of 1 to 99; backup in KORV.BAK"},
      {100, "100", 1, 0, nullptr, kNoRecord},
      {100, "0", 1, 0, nullptr, kNoRecord},
      {100, "0:5", 1, 0, nullptr, kNoRecord},
      {100, "100:120", 1, 0, nullptr, kNoRecord},
      {100, "99999", 1, 0, nullptr, kNoRecord},
      {100, "99999999999999999999", 1, 0, nullptr, kNoRecord},
      {100, "1-5", 1, 0, nullptr, kNotARange},
      {100, "1,5", 1, 0, nullptr, kNotARange},
      {100, "1e1", 1, 0, nullptr, kNotARange},
      {100, ".5", 1, 0, nullptr, kNotARange},
      {100, "0.4", 1, 0, nullptr, kNotARange},
      {100, "99.7", 1, 0, nullptr, kNotARange},
      {100, "&H10", 1, 0, nullptr, kNotARange},
      {100, "1 0", 1, 0, nullptr, kNotARange},
      {100, " 5", 1, 0, nullptr, kNotARange},
      {100, "+5", 1, 0, nullptr, kNotARange},
      {100, "5:", 1, 0, nullptr, kNotARange},
      {100, ":5", 1, 0, nullptr, kNotARange},
      {100, "1:2:30", 1, 0, nullptr, kNotARange},
      {100, "20:4", 1, 0, nullptr, kNotARange},
      {100, "abc", 1, 0, nullptr, kNotARange},
      {100, "**", 1, 0, nullptr, kNotARange},
      {100, "", 1, 0, nullptr, kNotARange},
      {100, "*", 1, 99,
       "changed 89 records of 1 to 99 (10 already had record 0's colours); backup in KORV.BAK",
       kTaken, true},
      {100, "9:10", 9, 9,
       "changed 1 record of 9 to 10 (1 already had record 0's colours); backup in KORV.BAK", kTaken,
       true},
      {100, "10:19", 1, 0, "nothing to change: records 10 to 19 already have record 0's colours",
       kTaken, true},
      {100, "12", 1, 0, "nothing to change: record 12 already has record 0's colours", kTaken,
       true},
      {0, "*", 1, 0, "nothing to change: the file holds no record"},
      {0, "1", 1, 0, nullptr, kNoRecord},
      {0, "1:2", 1, 0, nullptr, kNoRecord},
      {1, "*", 1, 0, "nothing to change: the file holds no record but record 0"},
      {1, "1", 1, 0, nullptr, kNoRecord},
      {32767, "*", 1, 32766, "changed 32766 records of 1 to 32766; backup in KORV.BAK"},
      {32767, "2:32767", 2, 32766, "changed 32765 records of 2 to 32766; backup in KORV.BAK"},
      {32767, "32768", 1, 0, nullptr, kNoRecord},
  };
  std::map<int, std::string> files;
  for (int records : {0, 1, 100, 32767}) {
    files[records] = tools::MakeUserFile(records, static_cast<std::uint32_t>(records + 5), 100);
  }
  const std::string old_backup = "an older backup";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.records << " records, entry '" << c.entry << "'"
                                    << (c.matching ? ", 10 to 19 matching" : ""));
    const std::string original = c.matching ? Changed(files[c.records], 10, 19) : files[c.records];
    WriteFile(User(), original);
    WriteFile(board / "KORV.BAK", old_backup);
    std::filesystem::remove(board / "KORV.BA1");
    const Captured o = RunBatch(board.path(), {"--change", c.entry});
    if (c.refusal != kTaken) {
      EXPECT_EQ(o.status, 2);
      EXPECT_TRUE(o.out.empty());
      const std::string quoted = "zuncolor: --change: '" + std::string(c.entry) + "' is no range";
      EXPECT_EQ(o.err.substr(0, std::min(o.err.size(), quoted.size())), quoted) << o.err;
      EXPECT_EQ(o.err.find(": RANGE IS *, N OR A:B, FOR EXAMPLE 1:119\n") != std::string::npos,
                c.refusal == kNotARange)
          << o.err;
      EXPECT_EQ(ReadFile(User()), original);
      EXPECT_EQ(ReadFile(board / "KORV.BAK"), old_backup);
      EXPECT_FALSE(FileExists(board / "KORV.BA1"));
    } else {
      EXPECT_EQ(o.status, 0) << o.err;
      EXPECT_EQ(o.out, std::string(c.out) + "\n");
      // Every file has a tail of 100 bytes past its last record.
      EXPECT_EQ(o.err, c.records == 0
                           ? "zuncolor: 100 bytes, less than a record, are left as "
                             "they are\n"
                           : "zuncolor: 100 bytes after record " + std::to_string(c.records - 1) +
                                 " are left as they are\n");
    }
    EXPECT_TRUE(ReadFile(User()) == Changed(original, c.from, c.to)) << "other bytes changed";
    // Only a run that writes backs up, and so pushes the older backup out.
    if (c.from <= c.to) {
      EXPECT_TRUE(ReadFile(board / "KORV.BAK") == original) << "the backup is not the file";
      EXPECT_EQ(ReadFile(board / "KORV.BA1"), old_backup);
    } else {
      EXPECT_EQ(ReadFile(board / "KORV.BAK"), old_backup);
      EXPECT_FALSE(FileExists(board / "KORV.BA1"));
    }
  }
}

// The backups turn over in this order: the first --change saves the original in KORV.BAK, and the
// second moves that to KORV.BA1 and saves the file with records 10 to 19 changed. The counts
// follow the same steps: 49 records differ at first, 39 after ten are changed, and 0 after "*".
// Reordering the runs would break the contents expected of both backups.
TEST_F(BatchTest, UndoRestoresAndCheckCounts) {
  const std::string original = tools::MakeUserFile(50, 8);
  WriteFile(User(), original);
  // The generator gives every record colours of its own.
  Captured o = RunBatch(board.path(), {"--check"}, -1, true);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "50 records, 49 differ from record 0's colours\n");
  o = RunBatch(board.path(), {"--change", "10:19", "--file", "C:\\zun\\gfiles\\user.lst"}, -1,
               true);
  // Fatal, since the counts and both backups checked below depend on this change having been made.
  // The lower-case DOS path given here has to reach the same ZUN/GFILES/USER.LST that the runs
  // without --file use.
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
  // This works only if the earlier --undo left KORV.BA1 as it was, for the copy above takes the
  // original from there.
  EXPECT_EQ(RunBatch(board.path(), {"--undo", "--quiet"}).status, 0);
  EXPECT_TRUE(ReadFile(User()) == original);
}

// A range that holds no record is refused, and the hint names the records there are.
TEST_F(BatchTest, ARangeWithNoRecordIsRefusedWithTheRecordsThereAre) {
  struct Case {
    int records;
    std::vector<std::string> args;
    const char* err;
  };
  // A lone number equal to the record count is refused, although the same number is accepted as
  // the end of a range such as 100:120. The hint has three forms: "1 to 119" for 120 records,
  // "only record 0" for one, and "no record" for an empty file. The noun follows the count too,
  // with "1 record" but "0 records".
  const Case cases[] = {
      {120,
       {"--change", "120"},
       "--change: '120' is no range of the file's 120 records (* all, N one, A:B a run, 1 to "
       "119)"},
      {120,
       {"--check", "120"},
       "--check: '120' is no range of the file's 120 records (* all, N one, A:B a run, 1 to 119)"},
      {1,
       {"--change", "1"},
       "--change: '1' is no range of the file's 1 record (* all, N one, A:B a run; the file "
       "holds only record 0)"},
      {0,
       {"--check", "1"},
       "--check: '1' is no range of the file's 0 records (* all, N one, A:B a run; the file "
       "holds no record)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " of " + std::to_string(c.records));
    const std::string original = tools::MakeUserFile(c.records, 3);
    WriteFile(User(), original);
    // Removed first so that its absence after the run shows that the range was refused before a
    // backup was begun.
    std::filesystem::remove(board / "KORV.BAK");
    const Captured o = RunBatch(board.path(), c.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "zuncolor: " + std::string(c.err) + "\n");
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(ReadFile(User()) == original);
    EXPECT_FALSE(FileExists(board / "KORV.BAK"));
  }
}

// --check answers as cmp does: 0 when no record of the range differs, 1 when some do, 2
// when it cannot tell; --list names them. A length that is no whole number of records gets
// a warning, and the status stays.
TEST_F(BatchTest, CheckAnswersLikeCmpAndOddLengthsGetAWord) {
  const std::string records_120 = tools::MakeUserFile(120, 12);
  const std::string tail_37 = records_120 + std::string(37, '\x7f');
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;  // without "zuncolor: "
  };
  const std::string none = "";
  const Case cases[] = {
      {"all",
       records_120,
       {"--check"},
       1,
       "120 records, 109 differ from record 0's colours\n",
       none},
      {"a range that is the same",
       records_120,
       {"--check", "10:19"},
       0,
       "120 records, 0 of records 10 to 19 differ from record 0's colours\n",
       none},
      {"a range past the end",
       records_120,
       {"--check", "100:120"},
       1,
       "120 records, 20 of records 100 to 119 differ from record 0's colours\n",
       none},
      {"listed", records_120, {"--check", "8:12", "--list"}, 1, "8\n9\n", none},
      {"listed, one record", records_120, {"--list", "--check=5"}, 1, "5\n", none},
      {"listed, none differ", records_120, {"--check", "12:15", "--list"}, 0, "", none},
      {"quiet, the same", records_120, {"--check", "10:19", "--quiet"}, 0, "", none},
      {"quiet, differing", records_120, {"--check", "--quiet"}, 1, "", none},
      {"a range it does not take",
       records_120,
       {"--check", "abc"},
       2,
       "",
       "--check: 'abc' is no range: RANGE IS *, N OR A:B, FOR EXAMPLE 1:119\n"},
      {"a tail",
       tail_37,
       {"--check"},
       1,
       "120 records, 109 differ from record 0's colours\n",
       "37 bytes after record 119 are left as they are\n"},
      {"a tail changed",
       tail_37,
       {"--change", "*"},
       0,
       "changed 109 records of 1 to 119 (10 already had record 0's colours); backup in "
       "KORV.BAK\n",
       "37 bytes after record 119 are left as they are\n"},
      {"quiet, a tail", tail_37, {"--check", "--quiet"}, 1, "", none},
      {"quiet, a tail changed", tail_37, {"--change", "*", "--quiet"}, 0, "", none},
      {"quiet, a failure still says why",
       tail_37,
       {"--check", "--quiet", "--file", "NOPE.LST"},
       2,
       "",
       "INVALID FILE NAME: File not found - NOPE.LST\n"},
      {"one record and a byte",
       records_120.substr(0, 586),
       {"--check"},
       0,
       "1 record, 0 differ from record 0's colours\n",
       "1 byte after record 0 is left as it is\n"},
      {"less than a record",
       records_120.substr(0, 37),
       {"--check"},
       0,
       "0 records, 0 differ from record 0's colours\n",
       "37 bytes, less than a record, are left as they are\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Records 10 to 19 already have record 0's colours.
    const std::string file =
        Changed(c.file, 10, std::min(19, static_cast<int>(c.file.size() / 585) - 1));
    WriteFile(User(), file);
    const Captured o = RunBatch(board.path(), c.args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err.empty() ? "" : "zuncolor: " + c.err);
    const bool changed = c.args[0] == "--change";
    EXPECT_TRUE(ReadFile(User()) == (changed ? Changed(file, 1, 119) : file));
  }
}

// The command line as GNU programs read theirs: RANGE anywhere among the options, `--` ends
// them, and a long option may be cut short while it stays the only one it can be.
TEST_F(BatchTest, TheCommandLineFollowsGnuConventions) {
  const std::string original = Changed(tools::MakeUserFile(20, 6), 10, 19);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;  // without "zuncolor: "
    int from = 1, to = 0;
  };
  const std::string usage = "\nTry 'zuncolor --help'.\n";
  const std::string listed = "3\n4\n5\n";
  const Case cases[] = {
      {{"--check", "--list", "3:5"}, 1, listed, ""},
      {{"3:5", "--check", "--list"}, 1, listed, ""},
      {{"--list", "3:5", "--check"}, 1, listed, ""},
      {{"--check", "--list", "--", "3:5"}, 1, listed, ""},
      {{"--check=3:5", "--list"}, 1, listed, ""},
      {{"--chec", "--list", "3:5"}, 1, listed, ""},
      {{"--qu", "4", "--cha"}, 0, "", "", 4, 4},
      {{"--change", "--quiet", "--", "6:7"}, 0, "", "", 6, 7},
      {{"--change=8", "--fi", "ZUN/GFILES/USER.LST", "--quiet"}, 0, "", "", 8, 8},
      {{"--check", "--list", "--", "--quiet"},
       2,
       "",
       "--check: '--quiet' is no range: RANGE IS *, N OR A:B, FOR EXAMPLE 1:119\n"},
      {{"--change", "--", "-5"},
       2,
       "",
       "--change: '-5' is no range: RANGE IS *, N OR A:B, FOR EXAMPLE 1:119\n"},
      {{"--c", "5"}, 2, "", "option '--c' is ambiguous: --change, --check" + usage},
      {{"--check", "3:5", "7"}, 2, "", "unexpected argument '7'" + usage},
      {{"--check=3:5", "7"}, 2, "", "unexpected argument '7'" + usage},
      {{"--undo", "5"}, 2, "", "unexpected argument '5'" + usage},
      {{"--change"}, 2, "", "option '--change' needs a RANGE" + usage},
      {{"--quiet", "--change", "--"}, 2, "", "option '--change' needs a RANGE" + usage},
      {{"--"}, 2, "", "no terminal to run in (/dev/tty cannot be opened)\n"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += " " + arg;
    SCOPED_TRACE("zuncolor" + shown);
    WriteFile(User(), original);
    const Captured o = RunBatch(board.path(), c.args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err.empty() ? "" : "zuncolor: " + c.err);
    EXPECT_TRUE(ReadFile(User()) == Changed(original, c.from, c.to)) << "wrong records written";
  }
}

// The lines of a shipped example that are neither blank nor comments.
std::vector<std::string> ExampleLines(const std::string& name) {
  const std::string text = ReadFile(ZUN_SOURCE_DIR "/doc/examples/" + name);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    if (!line.empty() && !line.starts_with('#')) lines.push_back(line);
  }
  return lines;
}

// The nightly job that the package ships is the one that --help, the README and the man
// page give, and so is the systemd service.
TEST(NightlyJob, TheShippedExamplesAreTheOnesTheDocumentsGive) {
  const std::string help = RunDetached({"--help"}).out;
  const std::string readme = ReadFile(ZUN_SOURCE_DIR "/README.md");
  std::string man = ReadFile(ZUN_SOURCE_DIR "/doc/zuncolor.1");
  for (std::size_t at; (at = man.find("\\-")) != std::string::npos;) man.erase(at, 1);
  const std::vector<std::string> crontab = ExampleLines("crontab");
  EXPECT_EQ(crontab.size(), 2u) << "a PATH line and the job";
  for (const std::string& line : crontab) {
    EXPECT_NE(help.find("  " + line + "\n"), std::string::npos) << line << "\n" << help;
    EXPECT_NE(readme.find("\n" + line + "\n"), std::string::npos) << line;
    EXPECT_NE(man.find("\n" + line + "\n"), std::string::npos) << line;
  }
  const std::vector<std::string> service = ExampleLines("zuncolor.service");
  const auto section = std::find(service.begin(), service.end(), "[Service]");
  ASSERT_NE(section, service.end());
  for (auto line = section; line != service.end(); ++line) {
    EXPECT_NE(readme.find("\n" + *line + "\n"), std::string::npos) << *line;
    EXPECT_NE(man.find("\n" + *line + "\n"), std::string::npos) << *line;
  }
}

// How a case runs the binary: as cron does, and besides as another user, with a limit on
// open files, or with standard output on a full device.
struct CaseLaunch {
  bool as_nobody = false;  // through setpriv, as user and group 65534 with no other groups
  rlim_t open_files = 0;   // ulimit -n; 0 leaves the limit as it is
  // The two cases that read or change the user file this way expect different statuses: 2 from
  // --check and 1 from --change.
  bool stdout_full = false;
};

// The same number is spelled out in the setpriv arguments of RunLaunched. The two must agree, or
// NobodyCannotRun would probe for one user while the cases run as another.
constexpr uid_t kNobody = 65534;
constexpr char kSetpriv[] = "/usr/bin/setpriv";

// The real binary in `dir`, as cron runs it, with only the three standard files open in it.
Captured RunLaunched(const std::string& dir, const std::vector<std::string>& args,
                     const CaseLaunch& how) {
  std::vector<std::string> argv = {ZUNCOLOR_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  Launch launch;
  launch.dir = dir;
  launch.environment = Environment::kCron;
  // Clearing the supplementary groups matters as much as the ids: a group kept from root could
  // still open a file that the case means to deny.
  if (how.as_nobody)
    launch.wrapper = {kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
  launch.open_files = how.open_files;
  launch.stdout_full = how.stdout_full;
  return Run(argv, launch);
}

// Why user nobody cannot run the binary here ("" when it can): the checkout must be
// reachable by every user.
std::string NobodyCannotRun() {
  // The checks go from cheap to costly, and the reason returned ends up in the skip message. Root
  // is needed because only a privileged process may drop its groups and take another user's ids.
  if (::geteuid() != 0) return "needs root to act as another user";
  if (::access(kSetpriv, X_OK) != 0) return "setpriv is not installed";
  const pid_t pid = ::fork();
  // The probe runs in a child because giving up root cannot be undone in the test process. The
  // child leaves through _exit, so it neither runs the parent's exit handlers nor flushes its
  // copied stdio buffers.
  if (pid == 0) {
    // The user id goes last: once it is given up, the process may no longer change its groups or
    // group id. Called by root, setuid replaces the real id as well, which is the one access()
    // tests.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(2);
    }
    ::_exit(::access(ZUNCOLOR_BINARY, X_OK) == 0 ? 0 : 1);
  }
  // Starts as a value that WIFEXITED does not take for a normal exit, so a failed fork or wait
  // counts as "cannot reach" and not as success.
  int status = -1;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  return std::string("user nobody cannot reach ") + ZUNCOLOR_BINARY;
}

// What a name holds, briefly, links and all.
std::string Holds(const std::string& path) {
  struct stat st;
  // lstat describes the link itself. With stat, a KORV.BAK that links to DECOY would look like a
  // plain file with DECOY's contents, and a link replaced by such a file would go unnoticed.
  if (::lstat(path.c_str(), &st) != 0) return "nothing";
  if (S_ISLNK(st.st_mode)) return "a link to " + std::filesystem::read_symlink(path).string();
  const std::string bytes = ReadFile(path);
  std::uint64_t hash = 14695981039346656037ull;
  // The cast keeps bytes from 0x80 up from being sign-extended into the upper bits, and the
  // unsigned product wraps modulo 2^64 by definition. The result is only compared with another
  // from this function, to tell whether a file changed.
  for (char c : bytes) hash = (hash ^ static_cast<std::uint8_t>(c)) * 1099511628211ull;
  return std::to_string(bytes.size()) + " bytes, hash " + std::to_string(hash);
}

TEST_F(BatchTest, EveryFailureSaysWhyAndWritesNothingItMayNot) {
  const std::string original = tools::MakeUserFile(20, 9);
  const std::string old_backup = tools::MakeUserFile(3, 4);
  const std::string older_backup = "KORV.BA1 as it was";
  const std::string gfiles = board / "ZUN/GFILES";
  std::vector<std::string> mounts;
  // A small tmpfs over ZUN/GFILES, holding `user`; false with the reason when not here.
  auto mount_gfiles = [&](const char* options, const std::string& user, std::string& why) {
    if (::geteuid() != 0) {
      why = "needs root to mount";
      return false;
    }
    if (::mount("tmpfs", gfiles.c_str(), "tmpfs", 0, options) != 0) {
      why = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
      return false;
    }
    mounts.push_back(gfiles);
    ::chmod(gfiles.c_str(), 0777);
    WriteFile(User(), user);
    return true;
  };
  const std::string decoy = board / "DECOY";
  struct Case {
    const char* name;
    bool as_root;  // needs root for itself (a mount); nobody's cases need root too
    std::function<bool(std::string& why)> prepare;
    std::vector<std::string> args;
    CaseLaunch launch;
    int status;
    std::string error;     // standard error without "zuncolor: " and the line end
    int from = 1, to = 0;  // the records written; none when from > to
    bool backed_up = false;
  };
  auto nothing = [](std::string&) { return true; };
  const std::string user_path = "C:\\ZUN\\GFILES\\USER.LST";
  const Case cases[] = {
      {"a missing file",
       false,
       nothing,
       {"--change", "*", "--file", "NOPE.LST"},
       {},
       1,
       "INVALID FILE NAME: File not found - NOPE.LST"},
      {"a missing file, checked",
       false,
       nothing,
       {"--check", "--file", "NOPE.LST"},
       {},
       2,
       "INVALID FILE NAME: File not found - NOPE.LST"},
      {"a path from another directory",
       false,
       nothing,
       {"--change", "*", "--file", "GFILES\\USER.LST"},
       {},
       1,
       "INVALID FILE NAME: File not found - GFILES\\USER.LST"},
      {"another drive",
       false,
       nothing,
       {"--change", "*", "--file", "E:\\USER.LST"},
       {},
       1,
       "INVALID FILE NAME: File not found - E:\\USER.LST"},
      {"a directory",
       false,
       nothing,
       {"--change", "*", "--file", "ZUN"},
       {},
       1,
       "INVALID FILE NAME: Is a directory - ZUN"},
      {"a device",
       false,
       nothing,
       {"--change", "*", "--file", "/dev/null"},
       {},
       1,
       "INVALID FILE NAME: Not a regular file - /dev/null"},
      {"a file too large",
       false,
       [&](std::string&) {
         WriteFile(board / "BIG.LST", "");
         return ::truncate((board / "BIG.LST").c_str(), 585LL * 40000) == 0;
       },
       {"--change", "*", "--file", "BIG.LST"},
       {},
       1,
       "FILE TOO LARGE: 40000 records, at most 32767"},
      {"a file too large, checked",
       false,
       [&](std::string&) {
         WriteFile(board / "BIG.LST", "");
         return ::truncate((board / "BIG.LST").c_str(), 585LL * 40000) == 0;
       },
       {"--check", "--file", "BIG.LST"},
       {},
       2,
       "FILE TOO LARGE: 40000 records, at most 32767"},
      {"a backup that is a link",
       false,
       [&](std::string&) {
         std::filesystem::remove(board / "KORV.BAK");
         return ::symlink(decoy.c_str(), (board / "KORV.BAK").c_str()) == 0;
       },
       {"--change", "*"},
       {},
       1,
       "BACKUP FAILED - FILE NOT LOADED: Access denied - KORV.BAK"},
      {"a user file nobody may read",
       false,
       [&](std::string&) { return ::chmod(User().c_str(), 0200) == 0; },
       {"--change", "3:5"},
       {.as_nobody = true},
       1,
       "INVALID FILE NAME: Access denied - " + user_path},
      {"a user file nobody may only read",
       false,
       [&](std::string&) { return ::chmod(User().c_str(), 0444) == 0; },
       {"--change", "3:5"},
       {.as_nobody = true},
       1,
       "CHANGE FAILED AT RECORD # 3: Access denied - " + user_path},
      {"a board directory nobody may not write",
       false,
       [&](std::string&) {
         return ::chmod(board.path().c_str(), 0755) == 0 && ::chmod(User().c_str(), 0666) == 0;
       },
       {"--change", "*"},
       {.as_nobody = true},
       1,
       "BACKUP FAILED - FILE NOT LOADED: Access denied - KORV.BAK"},
      {"a read-only mount",
       true,
       [&](std::string& why) {
         return mount_gfiles("size=256k", original, why) &&
                ::mount("tmpfs", gfiles.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=256k") == 0;
       },
       {"--change", "*"},
       {},
       1,
       "CHANGE FAILED AT RECORD # 1: Read-only file system - " + user_path},
      {"a read-only mount to undo",
       true,
       [&](std::string& why) {
         // A backup of this very file, with colours the file no longer has.
         WriteFile(board / "KORV.BAK", Changed(original, 2, 4));
         return mount_gfiles("size=256k", original, why) &&
                ::mount("tmpfs", gfiles.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=256k") == 0;
       },
       {"--undo"},
       {},
       1,
       "UNDO FAILED - USER FILE NOT RESTORED: Read-only file system - " + user_path},
      {"ulimit -n 4",
       false,
       nothing,
       {"--change", "*"},
       {.open_files = 4},
       1,
       // The lock on the start directory holds the one descriptor left.
       "INVALID FILE NAME: Too many open files"},
      {"ulimit -n 5",
       false,
       nothing,
       {"--change", "*"},
       {.open_files = 5},
       1,
       // The user file is looked at through one handle and opened through another.
       "INVALID FILE NAME: Too many open files"},
      {"ulimit -n 6",
       false,
       nothing,
       {"--change", "*"},
       {.open_files = 6},
       1,
       "BACKUP FAILED - FILE NOT LOADED: Too many open files"},
      {"ulimit -n 7",
       false,
       nothing,
       {"--change", "*"},
       {.open_files = 7},
       1,
       "BACKUP FAILED - FILE NOT LOADED: Too many open files"},
      // Records 1 to 6 lie in the file's first page; record 7 in a hole the full disk
      // has no page for.
      {"a full file system",
       true,
       [&](std::string& why) {
         std::string sparse = original.substr(0, 585);
         sparse.resize(585 * 20, '\0');
         if (!mount_gfiles("size=64k", sparse.substr(0, 585), why)) return false;
         if (::truncate(User().c_str(), 585 * 20) != 0) return false;
         const int fd = ::open((gfiles + "/FILLER").c_str(), O_CREAT | O_WRONLY, 0644);
         const std::string page(4096, 'x');
         while (::write(fd, page.data(), page.size()) > 0) {
         }
         ::close(fd);
         return true;
       },
       {"--change", "*"},
       {},
       1,
       "CHANGE FAILED AT RECORD # 7: Disk full - " + user_path,
       1,
       6,
       true},
      {"standard output on a full device, checked",
       false,
       nothing,
       {"--check"},
       {.stdout_full = true},
       2,
       "write error: No space left on device"},
      {"standard output on a full device, changed",
       false,
       nothing,
       {"--change", "*"},
       {.stdout_full = true},
       1,
       "write error: No space left on device",
       1,
       19,
       true},
      {"no backup to undo",
       false,
       [&](std::string&) { return std::filesystem::remove(board / "KORV.BAK"); },
       {"--undo"},
       {},
       1,
       "UNDO FAILED - USER FILE NOT RESTORED: File not found - KORV.BAK"},
      {"a user file nobody may only read, to undo",
       false,
       [&](std::string&) {
         WriteFile(board / "KORV.BAK", Changed(original, 2, 4));
         return ::chmod(User().c_str(), 0444) == 0;
       },
       {"--undo"},
       {.as_nobody = true},
       1,
       "UNDO FAILED - USER FILE NOT RESTORED: Access denied - " + user_path},
      {"the help on a full device",
       false,
       nothing,
       {"--help"},
       {.stdout_full = true},
       1,
       "write error: No space left on device"},
      {"a path longer than the field",
       false,
       nothing,
       {"--check", "--file", std::string(41, 'x')},
       {},
       2,
       "--file: a path of at most 40 characters, as LOAD FILE takes"},
  };
  const std::string nobody_cannot = NobodyCannotRun();
  std::string not_run;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& dir : mounts) ::umount2(dir.c_str(), MNT_DETACH);
    mounts.clear();
    std::string why = c.launch.as_nobody              ? nobody_cannot
                      : c.as_root && ::geteuid() != 0 ? "needs root to mount"
                                                      : "";
    if (why.empty()) {
      for (const auto& entry : std::filesystem::directory_iterator(board.path())) {
        if (entry.path().filename() != "ZUN") std::filesystem::remove_all(entry.path());
      }
      ::chmod(board.path().c_str(), 0777);
      for (const std::string& dir : {board / "ZUN", gfiles}) ::chmod(dir.c_str(), 0777);
      WriteFile(User(), original);
      ::chmod(User().c_str(), 0644);
      WriteFile(board / "KORV.BAK", old_backup);
      WriteFile(board / "KORV.BA1", older_backup);
      WriteFile(decoy, "decoy");
      if (!c.prepare(why) && why.empty()) why = "could not be set up";
    }
    if (!why.empty()) {
      not_run += std::string(not_run.empty() ? "" : "; ") + c.name + " (" + why + ")";
      continue;
    }
    const std::string user_before = ReadFile(User());
    const std::string bak_before = Holds(board / "KORV.BAK");
    const std::string ba1_before = Holds(board / "KORV.BA1");
    const Captured o = RunLaunched(board.path(), c.args, c.launch);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.err, "zuncolor: " + c.error + "\n");
    EXPECT_EQ(o.out, "");
    EXPECT_TRUE(ReadFile(User()) == Changed(user_before, c.from, c.to)) << "the user file";
    EXPECT_EQ(ReadFile(decoy), "decoy");
    if (c.backed_up) {
      EXPECT_TRUE(ReadFile(board / "KORV.BAK") == user_before) << "the backup is not the file";
      EXPECT_EQ(Holds(board / "KORV.BA1"), bak_before);
    } else {
      EXPECT_EQ(Holds(board / "KORV.BAK"), bak_before);
      EXPECT_EQ(Holds(board / "KORV.BA1"), ba1_before);
    }
  }
  for (const std::string& dir : mounts) ::umount2(dir.c_str(), MNT_DETACH);
  if (!not_run.empty()) GTEST_SKIP() << "not run: " << not_run;
}

// Words of the command line reach standard error with every control byte (C0, DEL, C1, raw
// or as UTF-8) and every byte that does not decode escaped; 9Bh alone starts a control
// sequence on an 8-bit terminal.
TEST_F(BatchTest, WordsOfTheCommandLineAreQuotedWithEveryControlEscaped) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // without "zuncolor: " and the hint that follows
  };
  const Case cases[] = {
      {{"--\x9b"
        "2J"},
       "unknown option '--\\x9b2J'"},
      {{"\xc2\x9b"
        "2J"},
       "unexpected argument '\\xc2\\x9b2J'"},
      {{"--check", "*", "x\xc2\x80y\xc2\x9f"}, "unexpected argument 'x\\xc2\\x80y\\xc2\\x9f'"},
      {{"\x1b]0;title\x07"}, "unexpected argument '\\x1b]0;title\\x07'"},
      {{"-\x7f"}, "unknown option '-\\x7f'"},
      {{"caf\xc3\xa9-\xe2\x82\xac"}, "unexpected argument 'caf\xc3\xa9-\xe2\x82\xac'"},
      {{"\xff\xfe"}, "unexpected argument '\\xff\\xfe'"},
      {{"\xc2\xa0\xc2\xbf"}, "unexpected argument '\xc2\xa0\xc2\xbf'"},  // past C1: kept
      {{"cut\xe2\x82"}, "unexpected argument 'cut\\xe2\\x82'"},
      {{"\xc0\xaf"}, "unexpected argument '\\xc0\\xaf'"},                    // an overlong '/'
      {{"\xed\xa0\x80"}, "unexpected argument '\\xed\\xa0\\x80'"},           // a surrogate
      {{"\xf4\x90\x80\x80"}, "unexpected argument '\\xf4\\x90\\x80\\x80'"},  // past U+10FFFF
      {{"\xe2\x80"}, "unexpected argument '\\xe2\\x80'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Captured o = RunBatch(board.path(), c.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "zuncolor: " + c.error + "\nTry 'zuncolor --help'.\n");
    EXPECT_EQ(o.out, "");
  }
}

// The opens in an strace log (-y) that gave a handle on `target` for reading or writing,
// rather than only to look at it (O_PATH).
std::vector<std::string> OpensOf(const std::string& log, const std::string& target) {
  std::vector<std::string> found;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("open") == std::string::npos || line.find("O_PATH") != std::string::npos) {
      continue;
    }
    const std::size_t result = line.rfind(") = ");
    if (result != std::string::npos && line.find("<" + target + ">", result) != std::string::npos) {
      found.push_back(line);
    }
  }
  return found;
}

// What the user file's name leads to is looked at before it is opened: a device or a FIFO
// there is refused without ever being opened for reading or writing.
TEST_F(BatchTest, NoDeviceOrFifoIsOpenedAsTheUserFile) {
  if (!HaveProgram("strace")) GTEST_SKIP() << "strace is not installed";
  TempDir outside;
  const std::string fifo = outside / "FIFO";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  struct Case {
    const char* name;
    std::string target;  // what the user file's name leads to
    bool named_itself;   // the user file's name is the FIFO itself, not a link to it
  };
  const Case kinds[] = {
      {"a link to /dev/null", "/dev/null", false},
      {"a link to a FIFO", fifo, false},
      {"a FIFO in its place", User(), true},
  };
  struct Command {
    std::vector<std::string> args;
    int status;
    std::string error;
  };
  const std::string reason = "Not a regular file - C:\\ZUN\\GFILES\\USER.LST";
  const Command commands[] = {
      {{"--check"}, 2, "INVALID FILE NAME: " + reason},
      {{"--change", "*"}, 1, "INVALID FILE NAME: " + reason},
      {{"--undo"}, 1, "UNDO FAILED - USER FILE NOT RESTORED: " + reason},
  };
  TempDir logs;
  for (const Case& kind : kinds) {
    std::filesystem::remove(User());
    if (kind.named_itself) {
      ASSERT_EQ(::mkfifo(User().c_str(), 0666), 0);
    } else {
      ASSERT_EQ(::symlink(kind.target.c_str(), User().c_str()), 0);
    }
    for (const Command& command : commands) {
      SCOPED_TRACE(std::string(kind.name) + ", " + command.args[0]);
      WriteFile(board / "KORV.BAK", tools::MakeUserFile(3, 3));
      const std::string log = logs / "opens";
      std::vector<std::string> argv = {
          "strace", "-f", "-y", "-o", log, "-e", "trace=open,openat,openat2", ZUNCOLOR_BINARY};
      argv.insert(argv.end(), command.args.begin(), command.args.end());
      Launch launch;
      launch.dir = board.path();
      launch.environment = Environment::kCron;
      const Captured o = zuntest::Run(argv, launch);
      EXPECT_EQ(o.status, command.status);
      EXPECT_EQ(o.err, "zuncolor: " + command.error + "\n");
      EXPECT_EQ(OpensOf(ReadFile(log), kind.target), std::vector<std::string>{});
      EXPECT_TRUE(ReadFile(board / "KORV.BAK") == tools::MakeUserFile(3, 3));
      EXPECT_FALSE(FileExists(board / "KORV.BA1"));
    }
  }
}

// Whether a case of a table that runs as user nobody cannot run here; if so its name and why
// are added to `not_run`, for the test to skip with.
bool NobodyCaseCannotRun(const char* name, bool as_nobody, std::string& not_run) {
  static const std::string why = NobodyCannotRun();
  if (!as_nobody || why.empty()) return false;
  not_run += std::string(not_run.empty() ? "" : "; ") + name + " (" + why + ")";
  return true;
}

// Another user of the machine: the board's own, which owns the board's directory.
constexpr uid_t kBoardUser = 54321;
constexpr uid_t kThirdUser = 54322;

// Root in a directory that the board's user owns follows a link there, or in the path to the
// user file, only where root or the owner of the file it leads to made it.
TEST_F(BatchTest, RootFollowsOnlyLinksItMayTrust) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files and links to other users";
  TempDir outside;  // root's own, closed to everyone else
  const std::string secret = outside / "SECRET";
  const std::string board_file = board / "ZUN/USER.REAL";
  const std::string gfiles = board / "ZUN/GFILES";
  const std::string original = tools::MakeUserFile(20, 21);
  const std::string secret_bytes = tools::MakeUserFile(20, 22);
  const std::string refused = "Link not owned by the file's owner - C:\\ZUN\\GFILES\\USER.LST";
  // A link `name` to `target`, owned by `owner`.
  auto link = [](const std::string& target, const std::string& name, uid_t owner) {
    return ::symlink(target.c_str(), name.c_str()) == 0 &&
           ::lchown(name.c_str(), owner, owner) == 0;
  };
  struct Case {
    const char* name;
    std::function<bool()> plant;
    std::vector<std::string> args;
    int status;
    std::string error;       // empty: done
    bool writes_board_file;  // ZUN\USER.REAL gets record 0's colours
    bool as_nobody = false;  // run by an operator, user nobody, rather than root
  };
  const Case cases[] = {
      {"the board user's link to a root-only file",
       [&] { return link(secret, User(), kBoardUser); },
       {"--change", "*"},
       1,
       "INVALID FILE NAME: " + refused,
       false},
      {"the same, checked",
       [&] { return link(secret, User(), kBoardUser); },
       {"--check"},
       2,
       "INVALID FILE NAME: " + refused,
       false},
      {"the same, undone",
       [&] {
         WriteFile(board / "KORV.BAK", ChangedAll(secret_bytes));
         return link(secret, User(), kBoardUser);
       },
       {"--undo"},
       1,
       "UNDO FAILED - USER FILE NOT RESTORED: " + refused,
       false},
      {"the board user's link in the path",
       [&] {
         std::filesystem::remove_all(gfiles);
         std::filesystem::copy_file(secret, outside / "USER.LST");
         return link(outside.path(), gfiles, kBoardUser);
       },
       {"--change", "*"},
       1,
       "INVALID FILE NAME: " + refused,
       false},
      {"a chain whose first link is the board user's",
       [&] {
         return link(secret, outside / "CHAIN", 0) && link(outside / "CHAIN", User(), kBoardUser);
       },
       {"--change", "*"},
       1,
       "INVALID FILE NAME: " + refused,
       false},
      {"a third user's link to the board's file",
       [&] { return link("../USER.REAL", User(), kThirdUser); },
       {"--change", "*"},
       1,
       "INVALID FILE NAME: " + refused,
       false},
      {"root's link to the board's file",
       [&] { return link("../USER.REAL", User(), 0); },
       {"--change", "*"},
       0,
       "",
       true},
      {"the board user's link to the board's file",
       [&] { return link(board_file, User(), kBoardUser); },
       {"--change", "*"},
       0,
       "",
       true},
      {"an operator's own link to the board's file",
       [&] { return link(board_file, User(), kNobody); },
       {"--change", "*"},
       0,
       "",
       true,
       true},
  };
  std::string not_run;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (NobodyCaseCannotRun(c.name, c.as_nobody, not_run)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(board.path())) {
      std::filesystem::remove_all(entry.path());
    }
    for (const auto& entry : std::filesystem::directory_iterator(outside.path())) {
      std::filesystem::remove_all(entry.path());
    }
    std::filesystem::create_directories(gfiles);
    for (const std::string& dir : {board.path(), board / "ZUN", gfiles}) {
      ASSERT_EQ(::chown(dir.c_str(), kBoardUser, kBoardUser), 0);
      ::chmod(dir.c_str(), c.as_nobody ? 0777 : 0755);
    }
    WriteFile(board_file, original);
    ASSERT_EQ(::chown(board_file.c_str(), kBoardUser, kBoardUser), 0);
    ::chmod(board_file.c_str(), c.as_nobody ? 0666 : 0660);
    WriteFile(secret, secret_bytes);
    ::chmod(secret.c_str(), 0600);
    ASSERT_TRUE(c.plant());
    const std::string bak_before = Holds(board / "KORV.BAK");
    const Captured o = RunLaunched(board.path(), c.args, {.as_nobody = c.as_nobody});
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.err, c.error.empty() ? "" : "zuncolor: " + c.error + "\n");
    EXPECT_TRUE(ReadFile(secret) == secret_bytes) << "root's file was written";
    if (FileExists(outside / "USER.LST")) {
      EXPECT_TRUE(ReadFile(outside / "USER.LST") == secret_bytes) << "root's file was written";
    }
    if (c.writes_board_file) {
      EXPECT_TRUE(ReadFile(board_file) == ChangedAll(original));
      EXPECT_TRUE(ReadFile(board / "KORV.BAK") == original);
    } else {
      EXPECT_TRUE(ReadFile(board_file) == original);
      EXPECT_EQ(Holds(board / "KORV.BAK"), bak_before);
    }
  }
  if (!not_run.empty()) GTEST_SKIP() << "not run: " << not_run;
}

// KORV.BAK is never open to a user the user file is closed to: in a set-group-ID directory
// it takes the user file's group where the run may give it, and no group rights where not.
TEST_F(BatchTest, TheBackupIsNoMoreOpenThanTheUserFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to other groups";
  constexpr gid_t kDirectoryGroup = 54331;
  constexpr gid_t kFileGroup = 54332;
  const std::string original = tools::MakeUserFile(10, 31);
  struct Case {
    const char* name;
    bool as_nobody;
    bool same_old_backup;  // a KORV.BAK of the same bytes, of the directory's group, is there
    uid_t file_owner;
    uid_t want_owner;
    gid_t want_group;
    mode_t want_mode;
  };
  const Case cases[] = {
      {"root", false, false, 0, 0, kFileGroup, 0640},
      {"root, over a backup of the same bytes", false, true, 0, 0, kFileGroup, 0640},
      {"an operator outside the file's group", true, false, kNobody, kNobody, kDirectoryGroup,
       0600},
  };
  const mode_t umask_bits = ::umask(0);
  ::umask(umask_bits);
  std::string not_run;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (NobodyCaseCannotRun(c.name, c.as_nobody, not_run)) continue;
    std::filesystem::remove(board / "KORV.BAK");
    std::filesystem::remove(board / "KORV.BA1");
    for (const std::string& dir : {board / "ZUN", board / "ZUN/GFILES"}) ::chmod(dir.c_str(), 0777);
    ASSERT_EQ(::chown(board.path().c_str(), 0, kDirectoryGroup), 0);
    ASSERT_EQ(::chmod(board.path().c_str(), 02777), 0);
    WriteFile(User(), original);
    ASSERT_EQ(::chown(User().c_str(), c.file_owner, kFileGroup), 0);
    ASSERT_EQ(::chmod(User().c_str(), 0640), 0);
    if (c.same_old_backup) {
      WriteFile(board / "KORV.BAK", original);
      ASSERT_EQ(::chown((board / "KORV.BAK").c_str(), 0, kDirectoryGroup), 0);
      ASSERT_EQ(::chmod((board / "KORV.BAK").c_str(), 0640), 0);
    }
    const Captured o =
        RunLaunched(board.path(), {"--change", "*", "--quiet"}, {.as_nobody = c.as_nobody});
    EXPECT_EQ(o.status, 0) << o.err;
    struct stat st {};
    ASSERT_EQ(::stat((board / "KORV.BAK").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.want_owner);
    EXPECT_EQ(st.st_gid, c.want_group);
    EXPECT_EQ(st.st_mode & 07777, c.want_mode & ~umask_bits);
    EXPECT_TRUE(ReadFile(board / "KORV.BAK") == original);
  }
  if (!not_run.empty()) GTEST_SKIP() << "not run: " << not_run;
}

}  // namespace
}  // namespace zuntest
