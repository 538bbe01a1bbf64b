// What ships beside the program: the sample-file generator, the bash completion and the man
// page.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace zuntest {
namespace {

// One run of genuserlst and what it must leave behind. A row holds the arguments after the path;
// file_bytes is compared only for status 0, and the other rows must leave no file at all.
struct GenCase {
  std::vector<std::string> args;  // after the path
  int status;
  std::size_t file_bytes;  // when status is 0
};

TEST(GenuserlstTest, TakesOnlyWholeNumbersAndSaysHowWhenRefusing) {
  // A record is 585 bytes and the third argument adds a tail: "2", "9", "100" gives 2 * 585 + 100
  // = 1270 bytes. A tail of 100 passes, while one of 585, a whole record's length, is refused.
  const std::vector<GenCase> cases = {
      {{"3"}, 0, 3 * 585},
      {{"0"}, 0, 0},
      {{"2", "9", "100"}, 0, 2 * 585 + 100},
      {{"abc"}, 2, 0},
      {{""}, 2, 0},
      {{"3x"}, 2, 0},
      {{"-1"}, 2, 0},
      {{" 3"}, 2, 0},
      {{"100001"}, 2, 0},
      {{"3", "seed"}, 2, 0},
      {{"3", "1", "585"}, 2, 0},
      {{"3", "1", "1e2"}, 2, 0},
      {{}, 2, 0},
      {{"1", "2", "3", "4"}, 2, 0},
  };
  TempDir dir;
  for (const GenCase& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += " '" + a + "'";
    SCOPED_TRACE("genuserlst PATH" + shown);
    // Without this, the file of an earlier accepted row would still be there and fail the check
    // that a refusal writes none.
    std::filesystem::remove(dir / "USER.LST");
    std::vector<std::string> argv = {GENUSERLST_BINARY, dir / "USER.LST"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const Captured run = RunCommand(argv);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, "");
    if (c.status == 0) {
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(ReadFile(dir / "USER.LST").size(), c.file_bytes);
    } else {
      EXPECT_NE(run.err.find("usage: genuserlst PATH RECORDS"), std::string::npos) << run.err;
      EXPECT_FALSE(FileExists(dir / "USER.LST"));
    }
  }
}

TEST(GenuserlstTest, HelpGoesToStandardOutput) {
  for (const std::string option : {"--help", "-h"}) {
    const Captured run = RunCommand({GENUSERLST_BINARY, option});
    EXPECT_EQ(run.status, 0) << option;
    EXPECT_TRUE(run.out.starts_with("usage: genuserlst PATH RECORDS")) << option << run.out;
    EXPECT_EQ(run.err, "") << option;
  }
}

// What bash offers for the last of `words` (the command line so far, from "zuncolor"),
// one suggestion a line, in `dir`.
std::string Completions(const std::vector<std::string>& words, const std::string& dir) {
  // The second "bash" becomes $0, so $1 is the completion file, and shift leaves just the words.
  // For "zuncolor --ch", $# is then 2 and COMP_CWORD is 1, the last word. The && chain turns a
  // failing step into a nonzero status, and LC_ALL=C fixes the order, capitals before small
  // letters.
  std::vector<std::string> argv = {
      "bash",
      "--norc",
      "--noprofile",
      "-c",
      "source \"$1\" && shift && COMP_WORDS=(\"$@\") && COMP_CWORD=$(($# - 1)) && _zuncolor && "
      "printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort",
      "bash",
      ZUN_COMPLETION_FILE};
  argv.insert(argv.end(), words.begin(), words.end());
  const Captured run = RunCommand(argv, dir);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  return run.out;
}

TEST(CompletionTest, OffersTheOptionsAndFileNamesAfterFile) {
  NEEDS("bash");
  TempDir dir;
  WriteFile(dir / "USER.LST", "");
  WriteFile(dir / "UNDO.TXT", "");
  WriteFile(dir / "other", "");
  const std::string all =
      "--change\n--check\n--file\n--help\n--list\n--list-backups\n--quiet\n--undo\n--version\n";
  struct Case {
    std::vector<std::string> words;
    std::string offered;
  };
  const std::vector<Case> cases = {
      {{"zuncolor", ""}, all},
      {{"zuncolor", "--"}, all},
      {{"zuncolor", "--ch"}, "--change\n--check\n"},
      {{"zuncolor", "--u"}, "--undo\n"},
      {{"zuncolor", "--q"}, "--quiet\n"},
      {{"zuncolor", "--h"}, "--help\n"},
      {{"zuncolor", "--v"}, "--version\n"},
      {{"zuncolor", "--l"}, "--list\n--list-backups\n"},
      {{"zuncolor", "--check", "--f"}, "--file\n"},
      {{"zuncolor", "--check", "--file", "U"}, "UNDO.TXT\nUSER.LST\n"},
      {{"zuncolor", "--check", "--file", ""}, "UNDO.TXT\nUSER.LST\nother\n"},
      {{"zuncolor", "--check", "--file", "=", "US"}, "USER.LST\n"},
      {{"zuncolor", "--change", ""}, "\n"},  // a RANGE is typed
      {{"zuncolor", "--help", ""}, "\n"},
      {{"zuncolor", "--version", ""}, "\n"},
      {{"zuncolor", "--x"}, "\n"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& w : c.words) shown += " '" + w + "'";
    EXPECT_EQ(Completions(c.words, dir.path()), c.offered) << "completing" << shown;
  }
}

// Columns of a line of UTF-8 text, one a character.
std::size_t Columns(const std::string& line) {
  std::size_t columns = 0;
  for (const char c : line) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return columns;
}

// The man page as mandoc checks it (a date it can read, no note of any level, style included), and
// as man renders it in an 80-column terminal: no line wider, and the sections a reader looks for.
TEST(ManPageTest, LintsCleanAndFitsEightyColumns) {
  if (!HaveProgram("mandoc") && !HaveProgram("man")) {
    GTEST_SKIP() << "neither mandoc nor man is installed";
  }
  if (HaveProgram("mandoc")) {
    const Captured lint = RunCommand({"mandoc", "-Tlint", ZUN_MAN_PAGE});
    EXPECT_EQ(lint.status, 0);
    EXPECT_EQ(lint.out + lint.err, "");
  }
  if (!HaveProgram("man")) return;
  const Captured page =
      RunCommand({"man", "-l", ZUN_MAN_PAGE}, {}, {"MANWIDTH=80", "LC_ALL=C.UTF-8"});
  ASSERT_EQ(page.status, 0) << page.err;
  std::size_t start = 0;
  int lines = 0;
  for (std::size_t end; (end = page.out.find('\n', start)) != std::string::npos;
       start = end + 1, ++lines) {
    const std::string line = page.out.substr(start, end - start);
    EXPECT_LE(Columns(line), 80u) << line;
  }
  EXPECT_GT(lines, 100);
  for (const char* text : {"\nEXAMPLES\n", "\nSEE ALSO\n", "cron(8)", "systemd.timer(5)",
                           "flock(1)", "cmp(1)", "\nFILES\n"}) {
    EXPECT_NE(page.out.find(text), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace zuntest
