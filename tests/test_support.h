// Shared helpers: a temporary drive C:, a scripted host bound to the console, file helpers.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "host/testing/scripted_host.h"
#include "tests/kit/files.h"    // ReadFile, WriteFile, FileExists
#include "tests/kit/process.h"  // Captured, Launch, Start, Finish, Run, RunCommand, FirstChild

namespace zuntest {

// `path` itself when every user may run it; otherwise a copy in a directory of its own under
// /tmp that every user may enter, made once per test process and removed at its end. A test
// that runs a program as another user (nobody) needs it: a checkout under a 0700 directory,
// as under /root, is closed to that user.
const char* RunnableByAnyone(const char* path);

// The programs under test, where any user may run them.
#define ZUNCOLOR_BINARY (::zuntest::RunnableByAnyone(ZUN_BUILT_ZUNCOLOR))
#define GENUSERLST_BINARY (::zuntest::RunnableByAnyone(ZUN_BUILT_GENUSERLST))
#define NO_TMPFILE_BINARY (::zuntest::RunnableByAnyone(ZUN_BUILT_NO_TMPFILE))

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  // Made in `parent` rather than the system's temporary directory.
  explicit TempDir(const std::string& parent);
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The threads this test process runs now.
long ThreadCount();

inline constexpr host::Key kUp = host::Key::Extended(host::Scan::kUp),
                           kDown = host::Key::Extended(host::Scan::kDown),
                           kLeft = host::Key::Extended(host::Scan::kLeft),
                           kRight = host::Key::Extended(host::Scan::kRight),
                           kIns = host::Key::Extended(host::Scan::kIns),
                           kDel = host::Key::Extended(host::Scan::kDel),
                           kHome = host::Key::Extended(host::Scan::kHome),
                           kEnd = host::Key::Extended(host::Scan::kEnd),
                           kPgUp = host::Key::Extended(host::Scan::kPgUp),
                           kF1 = host::Key::Extended(host::Scan::kF1);

// A scripted host on a temporary drive C:, attached to the console, state reset.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Keys typed ahead at time 0: every element one key.
  void Keys(std::initializer_list<host::Key> keys, double at_s = 0.0);
  // Each byte of `text` as a key.
  void Type(const std::string& text, double at_s = 0.0);

  // A new scripted host on the same drive, attached to the console in place of the last.
  host::ScriptedHost& FreshMachine();

  // Runs the whole program; the keys must end it (EXIT) unless `may_run_out`.
  int RunProgram(bool may_run_out = false);

  std::string Row(int row) const { return machine->TextRow(row); }
  std::string Text(int row, int col, int count) const { return machine->Text(row, col, count); }

  TempDir drive;
  std::unique_ptr<host::ScriptedHost> machine;
  std::string failure;
  bool ran_out = false;
};

// `data`, a user file, with the template's colour block written into records `from` to `to`
// that it holds; ChangedAll: into every record after the template.
std::string Changed(std::string data, int from, int to);
std::string ChangedAll(const std::string& data);

// The real binary with `args`, as Run starts it, in `dir`, as user `uid`.
Captured RunDetached(const std::vector<std::string>& args, const std::string& dir = {},
                     int uid = -1, Environment environment = Environment::kInherited);

// Why a test cannot run here ("" when it can): "root" for a test that acts as another user or
// mounts, or a program it needs that is not in /usr/bin.
std::string Lacks(std::initializer_list<std::string> needs);
// Skips the test, saying why, when Lacks(...) names a reason.
#define NEEDS(...)                                           \
  do {                                                       \
    const std::string why = ::zuntest::Lacks({__VA_ARGS__}); \
    if (!why.empty()) GTEST_SKIP() << why;                   \
  } while (0)

// The keys that get a whole run from start-up to the menu: a key for the title screen and
// the sound answer (empty means Enter alone).
std::vector<host::Key> StartKeys(const std::string& sound_answer = "N");

// Counts tones of one full falling sweep in the log from `from`.
int ErrorSweeps(const std::vector<host::ToneEvent>& tones, std::size_t from = 0);
// The tone log as sweeps of ten: 'R' rising, 'F' falling, '?' anything else.
std::string SweepKinds(const std::vector<host::ToneEvent>& tones);
// Index of the first tone that begins a full falling sweep, or the log's size when none.
std::size_t FirstErrorSweep(const std::vector<host::ToneEvent>& tones);

}  // namespace zuntest

namespace host {
// How gtest shows a key in a failure: "'w'", "Enter", "scan 72".
void PrintTo(const Key& key, std::ostream* out);
}  // namespace host
