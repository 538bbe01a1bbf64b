// Model-based key storms: random operators against a reference model of the user file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "app/shell.h"
#include "console/console.h"
#include "host/files/dos_files.h"
#include "tests/test_support.h"
#include "tools/userfile_gen.h"
#include "userfile/userfile.h"

namespace zuntest {
namespace {

// One key, or a text whose bytes are typed one after another.
struct Stroke {
  Stroke(host::Key k) : key(k) {}     // NOLINT: implicit for the table
  Stroke(const char* t) : text(t) {}  // NOLINT: implicit for the table
  // Left at its default for a text stroke; RunStorm asks key.None() to tell which of the two to
  // type.
  host::Key key;
  std::string text;
};

// Repeats in the table are weights: each entry is equally likely, so a lone "\r", listed three
// times, comes up three times as often as ":" would if listed once. Adding, removing or moving an
// entry changes what a given seed types.
const std::vector<Stroke>& Alphabet() {
  static const std::vector<Stroke> keys = {
      "l",
      "w",
      "c",
      "u",
      "L",
      "W",
      "C",
      "U",
      "x",
      "\r",
      "\r",
      "\r",
      kUp,
      kDown,
      kLeft,
      kRight,
      "0",
      "1",
      "2",
      "3",
      "4",
      "5",
      "7",
      "9",
      ":",
      ":",
      "*",
      "*",
      "&H",
      ".",
      " ",
      kIns,
      kDel,
      "\b",
      "-",
      "E3",
      // paths, good and bad, typed whole
      "C:\\ZUN\\GFILES\\USER.LST",
      "c:\\zun\\gfiles\\user.lst",
      "ZUN/GFILES/USER.LST",
      "KORV.BAK",
      "C:\\NOPE.LST",
      "D:\\ZUN\\GFILES\\USER.LST",
      "C:\\ZUN",
      "/dev/null",
      "..",
      // whole commands, so that storms reach the file often
      "l\r",
      "l\r",
      "w*\r",
      "w1:3\r",
      "w2\r",
      "w0.4\r",
      "c",
      "c",
  };
  return keys;
}

struct Totals {
  int runs = 0, loads = 0, writes = 0, undos = 0;
};

// Kept in step by the host's copy and write hooks while the program runs. pending holds the user
// file as read just before a backup copy and becomes snapshot only if that copy succeeds; problems
// collects what the hooks object to, reported after the run.
struct Model {
  std::string original;  // the file before the run
  std::string expected;  // what the file must hold now
  std::string snapshot;  // the file as the last successful backup copied it
  bool backed_up = false;
  std::string pending;
  std::vector<std::string> problems;
};

void RunStorm(std::uint32_t seed, Totals& totals) {
  SCOPED_TRACE(testing::Message() << "storm seed " << seed << " (rerun with ZUN_STORM_SEED=" << seed
                                  << ")");
  std::mt19937 random(seed);
  TempDir drive;
  std::filesystem::create_directories(drive / "ZUN/GFILES");
  const int records = static_cast<int>(random() % 9);
  // One storm in three passes a tail of 0 to 584, always short of a 585-byte record.
  const int tail = random() % 3 == 0 ? static_cast<int>(random() % 585) : 0;
  const std::string user_file = drive / "ZUN/GFILES/USER.LST";
  Model model;
  model.original = tools::MakeUserFile(records, seed, tail);
  model.expected = model.original;
  WriteFile(user_file, model.original);
  const std::string drive_dir = std::filesystem::canonical(drive.path()).string();
  const std::string canonical_user = std::filesystem::canonical(user_file).string();

  host::ScriptedHost machine(drive.path());
  machine.SetIdleLimit(5.0);
  // Compares files, not spellings, since the storm types the same path in several forms. With the
  // error code, a path that does not exist gives false instead of throwing.
  auto is_user_file = [&](const std::string& dos) {
    auto path = host::ResolveDosPath(dos, drive_dir);
    std::error_code ec;
    return path && std::filesystem::equivalent(*path, canonical_user, ec);
  };
  machine.before_command = [&](const std::vector<std::string>& words) {
    if (words[2] == "KORV.BAK") model.pending = ReadFile(user_file);
  };
  machine.after_command = [&](const std::vector<std::string>& words, const host::CommandResult& r) {
    // A failed copy leaves the model as it was, so the final comparison still demands the earlier
    // bytes.
    if (!r.succeeded) return;
    if (words[2] == "KORV.BAK") {
      model.snapshot = model.pending;
      model.backed_up = true;
      ++totals.loads;
    } else if (words[1] == "KORV.BAK" && is_user_file(words[2])) {
      // An undo brings back the whole file, so every change written since the backup leaves the
      // model too.
      model.expected = model.snapshot;
      ++totals.undos;
    } else {
      model.problems.push_back("unexpected copy " + words[1] + " -> " + words[2]);
    }
  };
  machine.on_write = [&](std::int64_t offset, std::string_view bytes) {
    // Offset 1719, for example, is record 2 (1719 / 585) at byte 549, the start of its colour
    // block.
    const std::int64_t r = offset / 585;
    if (offset % 585 != 549 || bytes.size() != 20) {
      model.problems.push_back("write outside a colour block at " + std::to_string(offset));
      return;
    }
    if (r < userfile::RangeFrom || r > userfile::RangeTo) {
      model.problems.push_back("record " + std::to_string(r) + " outside the range");
    }
    // Returning here keeps expected at its length; a replace across the end would lengthen it, and
    // one starting beyond the end would throw.
    if (offset + 20 > static_cast<std::int64_t>(model.expected.size())) {
      model.problems.push_back("write past the end at record " + std::to_string(r));
      return;
    }
    // The block written must be record 0's from the backup. backed_up is tested first because
    // substr(549) on a still empty snapshot would throw.
    if (!model.backed_up || bytes != model.snapshot.substr(549, 20)) {
      model.problems.push_back("record " + std::to_string(r) + " given another block");
    }
    // Applied even after a wrong range or block was noted, so that the final comparison does not
    // report the same write again.
    model.expected.replace(static_cast<std::size_t>(offset), 20, bytes);
    ++totals.writes;
  };

  for (const host::Key& key : StartKeys(random() % 2 ? "N" : "Y")) machine.AddKey(0, key);
  const int count = 20 + static_cast<int>(random() % 100);
  for (int i = 0; i < count; ++i) {
    const Stroke& stroke = Alphabet()[random() % Alphabet().size()];
    if (stroke.key.None()) {
      machine.AddText(0, stroke.text);
    } else {
      machine.AddKey(0, stroke.key);
    }
  }
  std::string failure;
  int status = -1;
  // Run may return by itself or run out of keys; both are good ends. Another exception is not
  // caught here and fails the test.
  try {
    status = app::Run(machine, failure);
  } catch (const host::ScriptExhausted&) {
    status = 0;  // waiting for a key at the end of the storm
  }
  machine.Close();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(failure, "");
  for (const std::string& problem : model.problems) ADD_FAILURE() << problem;
  const std::string now = ReadFile(user_file);
  EXPECT_EQ(now.size(), model.original.size()) << "the file changed size";
  // EXPECT_TRUE on the comparison keeps the binary contents out of the failure message.
  EXPECT_TRUE(now == model.expected) << "the file holds other bytes than the model";
  if (model.backed_up) {
    EXPECT_TRUE(ReadFile(drive / "KORV.BAK") == model.snapshot) << "KORV.BAK is not the last load";
  } else {
    EXPECT_FALSE(FileExists(drive / "KORV.BAK"));
  }
  ++totals.runs;
}

// The 2,000 storms in shares, each its own ctest case, so that they run side by side and
// no one of them sets the suite's length.
constexpr int kStorms = 2000;
// Must divide kStorms evenly (2000 / 8 = 250), or the remainder is never run.
constexpr int kShares = 8;

class KeyStorm : public ::testing::TestWithParam<int> {};

TEST_P(KeyStorm, RandomOperatorsNeverLoseAByte) {
  int runs = kStorms / kShares;
  // Shares take adjoining seed ranges without overlap: share 3 starts 750 above share 0.
  std::uint32_t base = 20261222 + static_cast<std::uint32_t>(GetParam() * runs);
  if (const char* seed = std::getenv("ZUN_STORM_SEED")) {
    if (GetParam() != 0) GTEST_SKIP() << "ZUN_STORM_SEED reruns one storm, in the first share";
    base = static_cast<std::uint32_t>(std::strtoul(seed, nullptr, 10));
    runs = 1;
  }
  Totals totals;
  // Stops at the first failing storm, so the run count below then fails as well; the storm's own
  // message is the one to read.
  for (int i = 0; i < runs && !HasFailure(); ++i) {
    RunStorm(base + static_cast<std::uint32_t>(i), totals);
  }
  EXPECT_EQ(totals.runs, runs);
  // A single rerun storm may well do none of these. A share of 250 needs more than 25 loads, 25
  // records written and 5 undos, which a change to the alphabet can upset.
  if (runs > 1) {
    // The storms must reach the file: loads, changes and undos all happen.
    EXPECT_GT(totals.loads, runs / 10);
    EXPECT_GT(totals.writes, runs / 10);
    EXPECT_GT(totals.undos, runs / 50);
  }
  std::printf("storms: %d runs, %d loads, %d records written, %d undos\n", totals.runs,
              totals.loads, totals.writes, totals.undos);
}

INSTANTIATE_TEST_SUITE_P(Shares, KeyStorm, ::testing::Range(0, kShares));

}  // namespace
}  // namespace zuntest
