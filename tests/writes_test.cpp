// What batch mode writes, seen from outside: strace's log of its system calls, inotify's
// events on the board's files, and a board that writes its own bytes while a run works.
// A run writes only the colour blocks that differ, and a run with nothing to write touches
// nothing at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "tests/test_support.h"
#include "tools/userfile_gen.h"
#include "userfile/layout.h"

namespace zuntest {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kRecord = userfile::kRecordBytes;
constexpr std::size_t kBlock = userfile::kColorBlockOffset;

// A board directory that is drive C:, with ZUN\GFILES\USER.LST.
class BatchWritesTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(board / "ZUN/GFILES"); }
  std::string User() const { return board / "ZUN/GFILES/USER.LST"; }
  std::string Bak() const { return board / "KORV.BAK"; }
  std::string Ba1() const { return board / "KORV.BA1"; }
  Captured Run(const std::vector<std::string>& args,
               const std::vector<std::string>& wrapper = {}) const {
    std::vector<std::string> argv = {ZUNCOLOR_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    Launch launch;
    launch.dir = board.path();
    launch.wrapper = wrapper;
    return zuntest::Run(argv, launch);
  }
  TempDir board;
};

// `data` with record `record`'s colour block replaced by `block`.
std::string WithBlock(std::string data, std::size_t record, const std::string& block) {
  data.replace(record * kRecord + kBlock, 20, block);
  return data;
}

// One write into a file, as strace logged it.
struct Write {
  std::string call;
  long long offset = -1;  // -1 where the call has none
  long long count = -1;
};

// The calls that can change a file's bytes, and which of their arguments names the file.
const std::vector<std::pair<std::string, int>> kWritingCalls = {
    {"write", 0},           {"pwrite64", 0}, {"writev", 0},    {"pwritev", 0},   {"pwritev2", 0},
    {"copy_file_range", 2}, {"sendfile", 0}, {"ftruncate", 0}, {"fallocate", 0}, {"splice", 2},
};

std::string TracedCalls() {
  std::string calls = "trace=";
  for (const auto& [call, fd_argument] : kWritingCalls) {
    calls += (calls.size() > 6 ? "," : "") + call;
  }
  return calls;
}

// The writes into `path` that an strace log (-y, -f) holds.
std::vector<Write> WritesInto(const std::string& log, const std::string& path) {
  std::vector<Write> writes;
  const std::string named = "<" + fs::canonical(path).string() + ">";
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(at, end - at);
    at = end + 1;
    for (const auto& [call, fd_argument] : kWritingCalls) {
      const std::size_t open = line.find(" " + call + "(");
      if (open == std::string::npos) continue;
      // The file is the argument that names it: count the fds before it.
      std::size_t arg = open + call.size() + 2;
      for (int skip = 0; skip < fd_argument; ++skip) arg = line.find(", ", arg) + 2;
      if (line.compare(line.find_first_of("<,)", arg), named.size(), named) != 0) continue;
      Write write;
      write.call = call;
      if (call == "pwrite64") {
        // pwrite64(fd, "...", count, offset) = n: the two numbers after the buffer.
        const std::size_t close = line.rfind(") = ");
        const std::size_t last_comma = line.rfind(", ", close);
        const std::size_t count_comma = line.rfind(", ", last_comma - 1);
        write.offset = std::atoll(line.c_str() + last_comma + 2);
        write.count = std::atoll(line.c_str() + count_comma + 2);
      }
      writes.push_back(write);
    }
  }
  return writes;
}

std::vector<std::string> Traced(const std::string& log_path) {
  return {"strace", "-f", "-qq", "-y", "-o", log_path, "-e", TracedCalls()};
}

// Each write into the user file is one 20-byte pwrite at a colour block of a record after the
// template, and together they write exactly the blocks of `records`, once each.
void ExpectBlockWrites(const std::vector<Write>& writes, const std::set<std::size_t>& records) {
  std::set<std::size_t> written;
  for (const Write& w : writes) {
    EXPECT_EQ(w.call, "pwrite64");
    EXPECT_EQ(w.count, 20) << "at " << w.offset;
    EXPECT_EQ(w.offset % kRecord, kBlock) << "at " << w.offset;
    EXPECT_TRUE(written.insert(static_cast<std::size_t>(w.offset) / kRecord).second)
        << "written twice: " << w.offset;
  }
  EXPECT_EQ(written, records);
}

// Record 0's colours in every record but `others`, which keep their own.
std::string AllButSomeMatching(const std::string& original, const std::set<std::size_t>& others) {
  std::string data = ChangedAll(original);
  for (std::size_t r : others) {
    data = WithBlock(data, r, original.substr(r * kRecord + kBlock, 20));
  }
  return data;
}

TEST_F(BatchWritesTest, ChangeAndUndoWriteOnlyTheBlocksThatDiffer) {
  NEEDS("strace");
  const std::string original = tools::MakeUserFile(300, 17);
  const std::set<std::size_t> others = {5, 77, 128, 250, 299};
  const std::string before = AllButSomeMatching(original, others);
  WriteFile(User(), before);
  TempDir logs;
  Captured o = Run({"--change", "*"}, Traced(logs / "change"));
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            "changed 5 records of 1 to 299 (294 already had record 0's colours); backup in "
            "KORV.BAK\n");
  EXPECT_TRUE(ReadFile(User()) == ChangedAll(original));
  ExpectBlockWrites(WritesInto(ReadFile(logs / "change"), User()), others);

  o = Run({"--undo"}, Traced(logs / "undo"));
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(ReadFile(User()) == before);
  const std::vector<Write> undo_writes = WritesInto(ReadFile(logs / "undo"), User());
  ExpectBlockWrites(undo_writes, others);
  // Nothing but the user file is written by an undo.
  const std::string log = ReadFile(logs / "undo");
  EXPECT_EQ(WritesInto(log, Bak()).size(), 0u);
}

// --check and --list write nothing, so they open the file for reading only: a watcher of
// close-after-write (systemd's PathChanged=, incron, lsyncd) is not woken. They read it in
// large chunks, not a record at a time.
TEST_F(BatchWritesTest, CheckOpensForReadingOnlyAndReadsInLargeChunks) {
  NEEDS("strace");
  WriteFile(User(), tools::MakeUserFile(2000, 23));
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--check"}, {"--check", "1500:1999", "--list"}}) {
    SCOPED_TRACE(args.back());
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, User().c_str(), IN_CLOSE_WRITE | IN_MODIFY | IN_OPEN), 0);
    TempDir logs;
    const Captured o =
        Run(args, {"strace", "-f", "-qq", "-y", "-o", logs / "log", "-e", "trace=openat,pread64"});
    EXPECT_EQ(o.status, 1) << o.err;
    const std::string log = ReadFile(logs / "log");
    const std::string name = fs::canonical(User()).string();
    int opens = 0;
    int reads = 0;
    int small_reads = 0;
    for (std::size_t at = 0; at < log.size();) {
      std::size_t end = log.find('\n', at);
      if (end == std::string::npos) end = log.size();
      const std::string line = log.substr(at, end - at);
      at = end + 1;
      // The file is looked at through a path handle and reopened by it, so an open is known
      // by the file it returns.
      if (line.find(" openat(") != std::string::npos &&
          line.find("<" + name + ">", line.rfind(") = ")) != std::string::npos) {
        ++opens;
        EXPECT_EQ(line.find("O_RDWR"), std::string::npos) << line;
        EXPECT_EQ(line.find("O_WRONLY"), std::string::npos) << line;
      }
      if (line.find(" pread64(") != std::string::npos &&
          line.find("<" + name + ">") != std::string::npos) {
        ++reads;
        const std::size_t close = line.rfind(") = ");
        const std::size_t last_comma = line.rfind(", ", close);
        const std::size_t count_comma = line.rfind(", ", last_comma - 1);
        small_reads += std::atoll(line.c_str() + count_comma + 2) < 16384;
      }
    }
    EXPECT_GT(opens, 0) << log;
    EXPECT_GT(reads, 0) << log;
    EXPECT_EQ(small_reads, 0) << "of " << reads << " reads, less than 16 KiB each";
    // The events that came while it ran: an open and closes without writing only.
    alignas(inotify_event) char buffer[4096];
    int events = 0;
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
      for (char* p = buffer; p < buffer + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        p += sizeof(inotify_event) + e->len;
        ++events;
        EXPECT_EQ(e->mask & (IN_CLOSE_WRITE | IN_MODIFY), 0u) << std::hex << e->mask;
      }
    }
    EXPECT_GT(events, 0) << "the watch saw nothing";
    ::close(watch);
  }
}

// What a name holds and what the system knows of it: bytes, inode, and times.
struct Kept {
  bool exists = false;
  std::string bytes;
  ino_t inode = 0;
  timespec mtime{}, ctime{};
};
Kept KeptOf(const std::string& path) {
  Kept kept;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return kept;
  kept.exists = true;
  kept.bytes = ReadFile(path);
  kept.inode = st.st_ino;
  kept.mtime = st.st_mtim;
  kept.ctime = st.st_ctim;
  return kept;
}
void ExpectKept(const Kept& before, const std::string& path) {
  SCOPED_TRACE(path);
  const Kept now = KeptOf(path);
  ASSERT_EQ(now.exists, before.exists);
  EXPECT_TRUE(now.bytes == before.bytes);
  EXPECT_EQ(now.inode, before.inode);
  EXPECT_TRUE(now.mtime.tv_sec == before.mtime.tv_sec && now.mtime.tv_nsec == before.mtime.tv_nsec)
      << "modified";
  EXPECT_TRUE(now.ctime.tv_sec == before.ctime.tv_sec && now.ctime.tv_nsec == before.ctime.tv_nsec)
      << "changed";
}

// A run that will write nothing makes no backup, changes neither backup, and leaves the user
// file's bytes, inode and times alone; it says so, with status 0.
TEST_F(BatchWritesTest, ARunWithNothingToWriteTouchesNothing) {
  const std::string original = tools::MakeUserFile(200, 31);
  const std::string older = tools::MakeUserFile(3, 4);
  struct Case {
    const char* name;
    std::string user;
    bool backup_of_user;  // KORV.BAK holds the user file; otherwise an older one
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {"a nightly change, all alike",
       ChangedAll(original),
       false,
       {"--change", "*"},
       "nothing to change: records 1 to 199 already have record 0's colours\n"},
      {"a range alike",
       Changed(original, 40, 60),
       false,
       {"--change", "40:60"},
       "nothing to change: records 40 to 60 already have record 0's colours\n"},
      {"one record alike",
       Changed(original, 40, 60),
       false,
       {"--change", "50"},
       "nothing to change: record 50 already has record 0's colours\n"},
      {"an empty file",
       "",
       false,
       {"--change", "*"},
       "nothing to change: the file holds no record\n"},
      {"a file of the template alone",
       original.substr(0, kRecord),
       false,
       {"--change", "*"},
       "nothing to change: the file holds no record but record 0\n"},
      {"an undo of what the file holds",
       ChangedAll(original),
       true,
       {"--undo"},
       "nothing to undo: the user file holds what KORV.BAK holds\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Ba1());
    WriteFile(User(), c.user);
    WriteFile(Bak(), c.backup_of_user ? c.user : older);
    if (!c.backup_of_user) WriteFile(Ba1(), older + "1");
    // Times the run could only set anew, not keep.
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    for (const std::string& path : {User(), Bak(), Ba1()}) {
      ::utimensat(AT_FDCWD, path.c_str(), past, 0);
    }
    const Kept user = KeptOf(User()), bak = KeptOf(Bak()), ba1 = KeptOf(Ba1());
    const Captured o = Run(c.args);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, c.out);
    ExpectKept(user, User());
    ExpectKept(bak, Bak());
    ExpectKept(ba1, Ba1());
  }
}

// Whether a process under `pid`, at any depth, is held at the entry of system call `number`
// (strace holds its tracee there).
bool HeldInSystemCall(pid_t pid, long number) {
  std::vector<pid_t> pids = {pid};
  for (std::size_t i = 0; i < pids.size(); ++i) {
    const std::string proc = "/proc/" + std::to_string(pids[i]);
    if (i > 0 && std::atol(ReadFile(proc + "/syscall").c_str()) == number) return true;
    const std::string children = ReadFile(proc + "/task/" + std::to_string(pids[i]) + "/children");
    for (const char* p = children.c_str(); *p != '\0';) {
      char* end = nullptr;
      const long child = std::strtol(p, &end, 10);
      if (end == p) break;
      pids.push_back(static_cast<pid_t>(child));
      p = end;
    }
  }
  return false;
}

bool WaitFor(const std::function<bool()>& done, double seconds = 30) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A user's name that the board writes while --undo runs, after the undo has compared the
// files and before it writes, is the board's: it stays, and every colour block is restored.
TEST_F(BatchWritesTest, UndoKeepsWhatTheBoardWritesMeanwhile) {
  NEEDS("strace");
  // Large enough for the blocks to lie in more than one MiB.
  const std::string original = tools::MakeUserFile(2000, 41);
  const std::set<std::size_t> others = {1, 10, 20, 1800, 1900};
  std::string changed = original;
  for (std::size_t r : others) changed = WithBlock(changed, r, original.substr(kBlock, 20));
  WriteFile(Bak(), original);
  WriteFile(User(), changed);
  // The first write waits half a second, held by strace at its entry.
  std::vector<std::string> argv = {ZUNCOLOR_BINARY, "--undo"};
  Launch launch;
  launch.dir = board.path();
  launch.wrapper = {"strace",
                    "-f",
                    "-qq",
                    "-o",
                    "/dev/null",
                    "-e",
                    "trace=pwrite64",
                    "-e",
                    "inject=pwrite64:delay_enter=500000:when=1"};
  const Started run = Start(argv, launch);
  const bool held = WaitFor([&] { return HeldInSystemCall(run.pid, SYS_pwrite64); });
  // A board's write into records 15 and 1850: names, outside the colour blocks.
  const std::string name = "NEW NAME OF THE BOARD";
  for (std::size_t r : {std::size_t{15}, std::size_t{1850}}) {
    const int fd = ::open(User().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, name.data(), name.size(), static_cast<off_t>(r * kRecord + 3)),
              static_cast<ssize_t>(name.size()));
    ::close(fd);
  }
  const Captured o = Finish(run);
  ASSERT_TRUE(held) << "the undo never wrote: " << o.out << o.err;
  EXPECT_EQ(o.status, 0) << o.err;
  std::string expected = original;
  for (std::size_t r : {std::size_t{15}, std::size_t{1850}}) {
    expected.replace(r * kRecord + 3, name.size(), name);
  }
  const std::string now = ReadFile(User());
  ASSERT_EQ(now.size(), expected.size());
  for (std::size_t r = 0; r < 2000; ++r) {
    EXPECT_EQ(now.compare(r * kRecord, kRecord, expected, r * kRecord, kRecord), 0)
        << "record " << r;
  }
}

}  // namespace
}  // namespace zuntest
