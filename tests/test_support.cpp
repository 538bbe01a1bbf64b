#include "tests/test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>

#include "app/shell.h"
#include "console/console.h"
#include "userfile/layout.h"

namespace zuntest {
namespace {

// Whether the user nobody may run `path`; only root can ask, by becoming that user.
bool NobodyMayRun(const char* path) {
  if (::geteuid() != 0) return true;  // then no test runs anything as another user
  // The check runs in a child because a process that gives up root this way cannot take it back.
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    // Groups and gid go before uid: once the uid is dropped, the process may no longer change
    // them. access tests the real uid, which setuid called by root changes too.
    const bool may = ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0 &&
                     ::access(path, X_OK) == 0;
    ::_exit(may ? 0 : 1);
  }
  // If waitpid fails, -1 remains, which WIFEXITED does not take for a normal exit, so the answer
  // is false.
  int status = -1;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The copies RunnableByAnyone made, removed when the test process ends.
struct RunnableCopies {
  ~RunnableCopies() {
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
  std::mutex lock;
  std::string dir;
  std::map<std::string, std::string> copies;  // built path -> copy
};

}  // namespace

// Returned pointers stay valid until the process ends: map entries do not move, and a string is
// not changed once its first call has returned.
const char* RunnableByAnyone(const char* path) {
  static RunnableCopies made;
  std::lock_guard<std::mutex> hold(made.lock);
  if (auto it = made.copies.find(path); it != made.copies.end()) return it->second.c_str();
  // The entry starts as the original path, so after a failed copy later calls return that path
  // without forking or reporting again.
  std::string& runnable = made.copies[path];
  runnable = path;
  if (NobodyMayRun(path)) return runnable.c_str();
  if (made.dir.empty()) {
    std::string pattern = "/tmp/zuncolor-programs-XXXXXX";
    // mkdtemp creates the directory with mode 0700, so without the chmod another user could not
    // enter it.
    if (::mkdtemp(pattern.data()) == nullptr || ::chmod(pattern.c_str(), 0755) != 0) {
      ADD_FAILURE() << "cannot make a directory for programs under /tmp: " << std::strerror(errno);
      return runnable.c_str();
    }
    made.dir = pattern;
  }
  const std::string copy = made.dir + "/" + std::filesystem::path(path).filename().string();
  std::error_code error;
  std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing, error);
  if (error || ::chmod(copy.c_str(), 0755) != 0) {
    ADD_FAILURE() << "cannot copy " << path << " to " << copy << ": " << error.message();
    return runnable.c_str();
  }
  runnable = copy;
  return runnable.c_str();
}

// Resolved before any test forks: a child that asked for itself, after dropping root or
// before an exec, would get the unreachable path or a copy that nothing removes.
const bool programs_resolved = [] {
  RunnableByAnyone(ZUN_BUILT_ZUNCOLOR);
  RunnableByAnyone(ZUN_BUILT_GENUSERLST);
  RunnableByAnyone(ZUN_BUILT_NO_TMPFILE);
  return true;
}();

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path().string()) {}

TempDir::TempDir(const std::string& parent) {
  std::string pattern = parent + "/zuncolor-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// The kernel keeps one entry per thread in this directory, and the iterator skips the dot entries.
long ThreadCount() {
  const auto tasks = std::filesystem::directory_iterator("/proc/self/task");
  return std::distance(std::filesystem::begin(tasks), std::filesystem::end(tasks));
}

void HostTest::SetUp() {
  machine = std::make_unique<host::ScriptedHost>(drive.path());
  console::AttachHost(*machine);
  app::ResetState();
}

void HostTest::TearDown() { machine->Close(); }

// Unlike SetUp, this keeps the application's state. The old host is destroyed by the assignment,
// so references to it must not be used afterwards.
host::ScriptedHost& HostTest::FreshMachine() {
  machine = std::make_unique<host::ScriptedHost>(drive.path());
  console::AttachHost(*machine);
  return *machine;
}

void HostTest::Keys(std::initializer_list<host::Key> keys, double at_s) {
  for (const host::Key& key : keys) machine->AddKey(at_s, key);
}

void HostTest::Type(const std::string& text, double at_s) { machine->AddText(at_s, text); }

// Returns the application's status, or -1 when the keys ran out, since the exception skips the
// assignment. ran_out stays set for the test to inspect.
int HostTest::RunProgram(bool may_run_out) {
  int status = -1;
  try {
    status = app::Run(*machine, failure);
  } catch (const host::ScriptExhausted&) {
    ran_out = true;
  }
  if (!may_run_out) {
    EXPECT_FALSE(ran_out) << "the script ran out of keys before EXIT";
  }
  return status;
}

std::string Changed(std::string data, int from, int to) {
  using userfile::kColorBlockBytes;
  using userfile::kColorBlockOffset;
  using userfile::kRecordBytes;
  // No template, and so no record to write.
  if (data.size() < kColorBlockOffset + kColorBlockBytes) return data;
  const std::string block = data.substr(kColorBlockOffset, kColorBlockBytes);
  for (int r = from; r <= to && kRecordBytes * r + kRecordBytes <= static_cast<int>(data.size());
       ++r) {
    data.replace(static_cast<std::size_t>(kRecordBytes * r + kColorBlockOffset), kColorBlockBytes,
                 block);
  }
  return data;
}

std::string ChangedAll(const std::string& data) {
  return Changed(data, 1, static_cast<int>(userfile::kMaxRecords));
}

Captured RunDetached(const std::vector<std::string>& args, const std::string& dir, int uid,
                     Environment environment) {
  std::vector<std::string> argv = {ZUNCOLOR_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  Launch launch;
  launch.dir = dir;
  launch.uid = uid;
  launch.environment = environment;
  return Run(argv, launch);
}

// Reports the first unmet need in the order given; the word root is checked against the effective
// uid, not looked up as a program.
std::string Lacks(std::initializer_list<std::string> needs) {
  for (const std::string& need : needs) {
    if (need == "root") {
      if (::geteuid() != 0) return "needs root to run the binary as another user or to mount";
    } else if (!HaveProgram(need)) {
      return need + " is not installed";
    }
  }
  return "";
}

std::vector<host::Key> StartKeys(const std::string& sound_answer) {
  std::vector<host::Key> keys = {" "};
  for (char c : sound_answer) keys.push_back(host::Key::Byte(c));
  keys.push_back("\r");
  return keys;
}

namespace {

// A full sweep is ten tones falling by 35 Hz, from 2965 to 2650; fewer than ten tones left at i is
// no sweep.
bool FallingSweepAt(const std::vector<host::ToneEvent>& tones, std::size_t i) {
  if (i + 10 > tones.size()) return false;
  for (std::size_t k = 0; k < 10; ++k) {
    if (tones[i + k].freq_hz != 2965 - 35 * static_cast<int>(k)) return false;
  }
  return true;
}

}  // namespace

// Reads the log in fixed steps of ten from index 0, so a stray tone shifts every later group. A
// short tail counts as '?': 23 tones give three letters, the last '?'.
std::string SweepKinds(const std::vector<host::ToneEvent>& tones) {
  std::string kinds;
  for (std::size_t i = 0; i < tones.size(); i += 10) {
    bool rising = i + 10 <= tones.size();
    for (std::size_t k = 0; rising && k < 10; ++k) {
      rising = tones[i + k].freq_hz == 2650 + 35 * static_cast<int>(k);
    }
    kinds += FallingSweepAt(tones, i) ? 'F' : rising ? 'R' : '?';
  }
  return kinds;
}

// Counts back-to-back sweeps only and stops at the first gap, so `from` must be the exact start of
// one, such as FirstErrorSweep returns.
int ErrorSweeps(const std::vector<host::ToneEvent>& tones, std::size_t from) {
  int sweeps = 0;
  for (std::size_t i = from; FallingSweepAt(tones, i); i += 10) ++sweeps;
  return sweeps;
}

// Tries every index rather than multiples of ten, so other tones may come before the sweep.
std::size_t FirstErrorSweep(const std::vector<host::ToneEvent>& tones) {
  for (std::size_t i = 0; i < tones.size(); ++i) {
    if (FallingSweepAt(tones, i)) return i;
  }
  return tones.size();
}

}  // namespace zuntest

namespace host {

// Must stay in Key's namespace, where gtest finds it by argument-dependent lookup. The unsigned
// char cast keeps high bytes positive: 0xE9 shows as 233.
void PrintTo(const Key& key, std::ostream* out) {
  if (key.None()) {
    *out << "no key";
  } else if (key.IsExtended()) {
    *out << "scan " << static_cast<int>(key.ScanCode());
  } else if (key.IsByte('\r')) {
    *out << "Enter";
  } else {
    *out << "byte " << static_cast<int>(static_cast<unsigned char>(key.AsByte()));
  }
}

}  // namespace host
