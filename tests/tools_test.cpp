// What ships beside the program: the sample-file generator and the bash completion.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace zuntest {
namespace {

struct GenCase {
  std::vector<std::string> args;  // after the path
  int status;
  std::size_t file_bytes;  // when status is 0
};

TEST(GenuserlstTest, TakesOnlyWholeNumbersAndSaysHowWhenRefusing) {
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

}  // namespace
}  // namespace zuntest
