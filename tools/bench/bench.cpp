// Drives the real zuncolor in a pseudo-terminal on generated user files and prints the
// figures of the performance goals: each a median over the runs with its spread, every
// ratio taken inside one run.
//
// CHANGE and the floor (a bare loop of the same writes, in a process of its own) are timed
// the same way: from the open of their file to its close, as inotify on the file's
// directory reports them to a thread that reads the events as they come and reads the
// writer's CPU clock with each. The screen is a libvterm terminal fed with every read of
// the pseudo-terminal, so "when was X drawn" is the arrival of the bytes that drew it.
#include <fcntl.h>
#include <linux/perf_event.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "host/frame_pacer.h"
#include "host/host.h"
#include "tools/userfile_gen.h"
#include "userfile/userfile.h"

namespace {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

constexpr int kRecordBytes = 585;
constexpr long kColorBlock0 = 549;  // 0-based offset of a record's colour block
constexpr int kMaxRecords = 32767;
// The menu of the shell: items on rows 9 to 13, their names from column 15.
constexpr int kFirstItemRow = 9;
constexpr int kLastItemRow = 13;
constexpr int kItemColumn = 15;
constexpr int kDownPresses = 20;

std::function<void()> g_cleanup;
char g_mount_point[4096];  // for the signal handler: a stopped bench leaves no mount behind

void OnStop(int sig) {
  if (g_mount_point[0] != '\0') ::umount2(g_mount_point, MNT_DETACH);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "bench: %s\n", why.c_str());
  if (g_cleanup) g_cleanup();
  std::exit(1);
}

// The two compared writers, CHANGE and the floor, each run alone on one CPU set aside for
// them, at real-time priority, so that neither meets the bench, the other, or another
// process of the machine between its writes. The program lives on the other CPUs and is
// moved there only for its CHANGE.
int g_writer_cpu = -1;
cpu_set_t g_other_cpus;
bool g_realtime = true;

// `pid` 0 is the caller.
void MakeWriter(pid_t pid, bool writer) {
  if (g_writer_cpu < 0) return;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(g_writer_cpu, &one);
  const cpu_set_t& set = writer ? one : g_other_cpus;
  ::sched_setaffinity(pid, sizeof set, &set);
  sched_param param{};
  param.sched_priority = writer ? 1 : 0;
  if (::sched_setscheduler(pid, writer ? SCHED_FIFO : SCHED_OTHER, &param) != 0 && writer) {
    g_realtime = false;
  }
}

void ChooseWriterCpu() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) < 2) return;
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
    if (CPU_ISSET(cpu, &set)) {
      g_writer_cpu = cpu;
      break;
    }
  }
  CPU_CLR(g_writer_cpu, &set);
  g_other_cpus = set;
  ::sched_setaffinity(0, sizeof set, &set);  // the bench's threads and the program
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// CPU time of a process and the threads and children it starts from now on. The kernel's
// own CPU clock of another process moves only at scheduler ticks (4 ms here) while it
// runs; a task-clock counter is read exactly, so it is used where perf events are allowed.
class CpuClock {
 public:
  explicit CpuClock(pid_t pid) : pid_(pid) {
    perf_event_attr attr{};
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_SOFTWARE;
    attr.config = PERF_COUNT_SW_TASK_CLOCK;
    attr.inherit = 1;
    fd_ =
        static_cast<int>(::syscall(SYS_perf_event_open, &attr, pid, -1, -1, PERF_FLAG_FD_CLOEXEC));
    if (fd_ < 0) exact_ = false;
  }
  ~CpuClock() {
    if (fd_ >= 0) ::close(fd_);
  }
  CpuClock(const CpuClock&) = delete;
  CpuClock& operator=(const CpuClock&) = delete;
  static bool exact() { return exact_; }
  // Seconds, or -1 once it cannot be read.
  double Seconds() const {
    std::uint64_t ns = 0;
    if (fd_ >= 0)
      return ::read(fd_, &ns, sizeof ns) == sizeof ns ? static_cast<double>(ns) / 1e9 : -1;
    clockid_t id;
    timespec t{};
    if (::clock_getcpuclockid(pid_, &id) != 0 || ::clock_gettime(id, &t) != 0) return -1;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  }

 private:
  pid_t pid_;
  int fd_ = -1;
  static inline bool exact_ = true;
};

long PeakRssKiB(pid_t pid) {
  const std::string status = Slurp("/proc/" + std::to_string(pid) + "/status");
  const std::size_t at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// File events.

struct FileEvent {
  std::string path;
  std::uint32_t mask = 0;
  TimePoint at;
  double cpu_s = -1;  // CPU time of the path's writer, read with the event
};

class Watcher {
 public:
  Watcher() {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) Die(std::string("inotify_init1: ") + std::strerror(errno));
    thread_ = std::thread([this] { Loop(); });
  }
  ~Watcher() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  void Watch(const std::string& dir) {
    const int wd =
        ::inotify_add_watch(fd_, dir.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
    if (wd < 0) Die("inotify_add_watch " + dir + ": " + std::strerror(errno));
    std::lock_guard lock(mutex_);
    dirs_[wd] = dir;
  }
  // Whose CPU clock is read with each event on `path`; it must outlive the watch.
  void Own(const std::string& path, const CpuClock& clock) {
    std::lock_guard lock(mutex_);
    owners_[path] = &clock;
  }
  void Disown(const std::string& path) {
    std::lock_guard lock(mutex_);
    owners_.erase(path);
  }
  // While armed the thread reads without sleeping, so that an event is stamped when it
  // happens and not when a sleeping thread gets a core again.
  void Arm(bool armed) { armed_ = armed; }
  // The first event on `path` with a bit of `mask` at or after `after`.
  FileEvent Await(const std::string& path, std::uint32_t mask, TimePoint after,
                  double timeout_s = 60) {
    std::unique_lock lock(mutex_);
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeout_s));
    for (;;) {
      for (const FileEvent& e : events_) {
        if (e.path == path && (e.mask & mask) != 0 && e.at >= after) return e;
      }
      if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
        Die("no file event on " + path);
      }
    }
  }

 private:
  void Loop() {
    alignas(inotify_event) char buffer[8192];
    while (!stop_) {
      if (!armed_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
      }
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) continue;
      const TimePoint now = Clock::now();
      std::lock_guard lock(mutex_);
      for (char* p = buffer; p < buffer + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        p += sizeof(inotify_event) + e->len;
        if (e->len == 0) continue;
        FileEvent event{dirs_[e->wd] + "/" + e->name, e->mask, now, -1};
        if (auto owner = owners_.find(event.path); owner != owners_.end()) {
          event.cpu_s = owner->second->Seconds();
        }
        events_.push_back(std::move(event));
      }
      cv_.notify_all();
    }
  }

  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> armed_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<int, std::string> dirs_;
  std::map<std::string, const CpuClock*> owners_;
  std::vector<FileEvent> events_;
  std::thread thread_;
};

// Open to close of `path` as the watcher saw it.
struct Span {
  double wall_ms, cpu_ms;
  TimePoint open, close;
};

Span OpenToClose(Watcher& watcher, const std::string& path, TimePoint after) {
  const FileEvent open = watcher.Await(path, IN_OPEN, after);
  const FileEvent close = watcher.Await(path, IN_CLOSE_WRITE | IN_CLOSE_NOWRITE, open.at);
  if (open.cpu_s < 0 || close.cpu_s < 0) Die("no CPU clock for " + path);
  return {Ms(close.at - open.at), (close.cpu_s - open.cpu_s) * 1e3, open.at, close.at};
}

// ---------------------------------------------------------------------------------------
// Processes beside the program.

// The floor: CHANGE's writes and nothing else (an open, the same positioned 20-byte writes
// of records `first` to `last`, a close), in a process of its own.
Span RunFloor(Watcher& watcher, const std::string& path, const std::string& block, int first,
              int last) {
  int go[2];
  if (::pipe2(go, O_CLOEXEC) != 0) Die("pipe2");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(go[1]);
    MakeWriter(0, true);
    char byte;
    if (::read(go[0], &byte, 1) != 1) ::_exit(1);
    const int fd = ::open(path.c_str(), O_RDWR);
    for (int r = first; r <= last; ++r) {
      if (::pwrite(fd, block.data(), 20, kRecordBytes * static_cast<long>(r) + kColorBlock0) !=
          20) {
        ::_exit(2);
      }
    }
    ::close(fd);
    // Alive until its CPU clock has been read with the close.
    [[maybe_unused]] ssize_t ignored = ::read(go[0], &byte, 1);
    ::_exit(0);
  }
  ::close(go[0]);
  const CpuClock cpu(pid);
  watcher.Own(path, cpu);
  watcher.Arm(true);
  const TimePoint start = Clock::now();
  if (::write(go[1], "g", 1) != 1) Die("floor start");
  const Span span = OpenToClose(watcher, path, start);
  watcher.Arm(false);
  watcher.Disown(path);
  ::close(go[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Die("the floor failed");
  return span;
}

// `cp FROM TO` (exec'd, no shell), then an fsync of the copy, as COPY flushes its own; ms.
double CpAndFsync(const std::string& from, const std::string& to) {
  const TimePoint start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("cp", "cp", from.c_str(), to.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Die("cp " + from + " " + to + " failed");
  const int fd = ::open(to.c_str(), O_RDONLY);
  if (fd < 0 || ::fsync(fd) != 0) Die("fsync " + to);
  ::close(fd);
  return Ms(Clock::now() - start);
}

// ---------------------------------------------------------------------------------------
// File states, each made the same way for the program's file and the floor's.

enum class FileState { kRecordByRecord, kOneWriteDirty, kWrittenBack };

// Adds `bytes` at the end of `path`, as a board adds a user.
void AppendTo(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    Die("cannot add to " + path);
  }
  ::close(fd);
}

void MakeFile(const std::string& path, const std::string& data, FileState state) {
  std::filesystem::remove(path);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Die("create " + path);
  bool ok = true;
  switch (state) {
    case FileState::kRecordByRecord:  // as a board appends its users
      for (std::size_t at = 0; ok && at < data.size(); at += kRecordBytes) {
        ok = WriteAll(fd, data.data() + at, std::min<std::size_t>(kRecordBytes, data.size() - at));
      }
      break;
    case FileState::kOneWriteDirty:
      ok = WriteAll(fd, data.data(), data.size());
      break;
    case FileState::kWrittenBack: {  // copied as COPY copies, flushed, then read through
      const std::string source = path + ".SRC";
      const int in = ::open(source.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ok = in >= 0 && WriteAll(in, data.data(), data.size());
      constexpr std::size_t kStep = 1 << 20;
      for (loff_t at = 0; ok && at < static_cast<loff_t>(data.size());) {
        loff_t from = at;
        const ssize_t n = ::copy_file_range(in, &from, fd, &at, kStep, 0);
        ok = n > 0;
      }
      if (in >= 0) ::close(in);
      std::filesystem::remove(source);
      ok = ok && ::fsync(fd) == 0;
      ok = ok && Slurp(path).size() == data.size();
      break;
    }
  }
  if (::close(fd) != 0 || !ok) Die("write " + path);
}

// ---------------------------------------------------------------------------------------
// The program in a pseudo-terminal.

struct Arrival {
  TimePoint at;
  std::size_t end;  // output bytes so far, those of this read included
};

class Session {
 public:
  Session(const std::string& dir, const std::string& binary) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    start_ = Clock::now();
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0) Die("forkpty");
    if (pid_ == 0) {
      if (::chdir(dir.c_str()) != 0) ::_exit(120);
      ::setenv("TERM", "xterm-256color", 1);
      ::unsetenv("NO_COLOR");
      ::setenv("LANG", "C.UTF-8", 1);
      ::unsetenv("LC_ALL");
      ::unsetenv("LC_CTYPE");
      ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    vt_ = vterm_new(25, 80);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
  }
  ~Session() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(master_);
    vterm_free(vt_);
  }
  pid_t pid() const { return pid_; }
  TimePoint start() const { return start_; }
  std::size_t bytes() const { return output_.size(); }
  const std::vector<Arrival>& arrivals() const { return arrivals_; }

  TimePoint Send(const std::string& keys) {
    const TimePoint sent = Clock::now();
    if (::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
      Die("write to the terminal");
    }
    return sent;
  }
  // Reads until `text` shows up in the output after byte `from`; the arrival of its bytes.
  TimePoint WaitText(const std::string& text, std::size_t from = 0, double timeout_s = 60) {
    const auto end = Deadline(timeout_s);
    for (;;) {
      const std::size_t at = output_.find(text, from);
      if (at != std::string::npos) return ArrivalOf(at + text.size() - 1).at;
      if (Clock::now() > end) Die("timed out waiting for \"" + text + "\"");
      Pump(50);
    }
  }
  // Reads until `done` holds of the screen; the arrival of the bytes that made it hold.
  // Unless `may_hold`, it must not hold yet.
  Arrival WaitScreen(const std::function<bool()>& done, const std::string& what,
                     double timeout_s = 60, bool may_hold = false) {
    if (done()) {
      if (may_hold) return arrivals_.back();
      Die("already on the screen: " + what);
    }
    const auto end = Deadline(timeout_s);
    for (;;) {
      if (Pump(50) && done()) return arrivals_.back();
      if (Clock::now() > end) {
        std::string screen;
        for (int row = 1; row <= 25; ++row) screen += Row(row) + "\n";
        Die("timed out waiting for " + what + "; the screen:\n" + screen);
      }
    }
  }
  // Reads whatever comes for `seconds`.
  void Drain(double seconds) {
    const auto end = Deadline(seconds);
    while (Clock::now() < end) {
      const int left = static_cast<int>(Ms(end - Clock::now()));
      Pump(std::max(1, std::min(20, left)));
    }
  }
  // Time from a key to the next output byte, in ms.
  double Latency(const std::string& key) {
    const std::size_t before = output_.size();
    const TimePoint sent = Send(key);
    while (output_.size() == before) Pump(100);
    return Ms(ArrivalOf(before).at - sent);
  }
  std::string Row(int row) {
    std::string text;
    for (int col = 0; col < 80; ++col) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen_, VTermPos{row - 1, col}, &cell);
      const std::uint32_t ch = cell.chars[0];
      text += ch == 0 ? ' ' : ch < 128 ? static_cast<char>(ch) : '?';
    }
    return text;
  }
  VTermColor Background(int row, int col) {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
    return cell.bg;
  }
  void Finish() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  static TimePoint Deadline(double seconds) {
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  }
  Arrival ArrivalOf(std::size_t byte) const {
    return *std::upper_bound(arrivals_.begin(), arrivals_.end(), byte,
                             [](std::size_t b, const Arrival& a) { return b < a.end; });
  }
  // One read of what is there; false when nothing came within `timeout_ms`.
  bool Pump(int timeout_ms) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char buffer[65536];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    const TimePoint now = Clock::now();
    output_.append(buffer, static_cast<std::size_t>(n));
    arrivals_.push_back({now, output_.size()});
    vterm_input_write(vt_, buffer, static_cast<std::size_t>(n));
    return true;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  TimePoint start_;
  std::string output_;
  std::vector<Arrival> arrivals_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
};

// ---------------------------------------------------------------------------------------
// One run.

// LOADs beside cp per run, and the unit of a board's pairs of CHANGE and the floor (its plan
// says how many; the full-size board-written one also runs UNDO beside cp after each). The
// pairs of a board cover both orders, each pair on a file of its own.
constexpr int kPairs = 6;

struct Plan {
  const char* name;
  FileState state;
  int records;
  bool on_tmpfs;
  bool main;  // also start-up, idle, menu, LOAD and UNDO
  int pairs;  // of CHANGE and the floor
};

const Plan kPlans[] = {
    // The full size twice the pairs: its CPU figure's goal is within the run-to-run spread
    // of six pairs (0.01 to 0.11 us, around 0.06).
    {"board-written, 32,767", FileState::kRecordByRecord, 32767, false, true, 2 * kPairs},
    {"board-written, 8,000", FileState::kRecordByRecord, 8000, false, false, kPairs},
    {"board-written, 1,000", FileState::kRecordByRecord, 1000, false, false, kPairs},
    // A write here costs three times as much, and so does a change of the machine's speed
    // between the two of a pair: three times the pairs.
    {"one write, still dirty", FileState::kOneWriteDirty, 32767, false, false, 3 * kPairs},
    {"written back, read again", FileState::kWrittenBack, 32767, false, false, 2 * kPairs},
    {"tmpfs, board-written", FileState::kRecordByRecord, 32767, true, false, 2 * kPairs},
};
constexpr int kPlanCount = sizeof kPlans / sizeof kPlans[0];

// Not measured in this run.
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// Of an even count, the mean of the middle two.
double Median(std::vector<double> v) {
  if (v.empty()) return kNone;
  std::sort(v.begin(), v.end());
  const std::size_t half = v.size() / 2;
  return v.size() % 2 == 1 ? v[half] : (v[half - 1] + v[half]) / 2;
}

// One CHANGE beside the floor, on files made for it.
struct Pair {
  double wall_ms, cpu_ms, floor_wall_ms, floor_cpu_ms, key_to_finished_ms, key_to_open_ms;
  double close_to_finished_ms, output_kib;
  bool floor_first;
};

// A run's figures of one plan: means over its pairs (medians for the times after the key).
struct Change {
  double wall_ms = kNone, floor_wall_ms = kNone, ratio = kNone, own_cpu_us = kNone;
  double finished_over_floor_ms = kNone, key_to_open_ms = kNone, close_to_finished_ms = kNone;
  double output_kib = kNone;
};

struct Run {
  Change change[kPlanCount];
  double startup_ms = kNone, idle_share = kNone, marquee_step_ms = kNone;
  double down_median_ms = kNone, down_worst_ms = kNone, key_latency_ms = kNone, rss_mib = kNone;
  double load_ms = kNone, load_cp_ms = kNone, load_ratio = kNone;
  double undo_ms = kNone, undo_cp_ms = kNone, undo_ratio = kNone;
  double undo_whole_ms = kNone, undo_whole_ratio = kNone;
  double own_work_ns = kNone;
};

template <typename T, typename F>
double MedianOf(const std::vector<T>& items, F field) {
  std::vector<double> v;
  for (const T& item : items) v.push_back(field(item));
  return Median(v);
}

class Bench {
 public:
  Bench(std::string binary, std::string disk_dir, std::string tmpfs_dir)
      : binary_(std::move(binary)),
        disk_dir_(std::move(disk_dir)),
        tmpfs_dir_(std::move(tmpfs_dir)) {
    for (const Plan& plan : kPlans) {
      if (data_.count(plan.records) == 0) {
        data_[plan.records] = tools::MakeUserFile(plan.records, 99);
      }
    }
  }

  Run OneRun(int index, bool idle) {
    Run run;
    // ZUN_BENCH_ONLY=TEXT runs only the boards whose name holds TEXT, to look into one.
    const char* only = std::getenv("ZUN_BENCH_ONLY");
    for (int p = 0; p < kPlanCount; ++p) {
      if (only != nullptr && std::strstr(kPlans[p].name, only) == nullptr) continue;
      run.change[p] = Board(kPlans[p], index + p, idle, run);
      const Change& c = run.change[p];
      std::fprintf(stderr, "  %-26s program %7.2f ms, floor %7.2f ms, %5.3f x, CPU %+6.3f us\n",
                   kPlans[p].name, c.wall_ms, c.floor_wall_ms, c.ratio, c.own_cpu_us);
    }
    return run;
  }

 private:
  // A fresh board for one plan: the program started, the file loaded, CHANGE beside the
  // floor. `turn` decides who goes first; the turns alternate from pair to pair.
  Change Board(const Plan& plan, int turn, bool idle, Run& run) {
    char pattern[4096];
    std::snprintf(pattern, sizeof pattern, "%s/board-XXXXXX",
                  (plan.on_tmpfs ? tmpfs_dir_ : disk_dir_).c_str());
    if (::mkdtemp(pattern) == nullptr) Die("mkdtemp");
    const std::string dir = pattern;
    const std::string gfiles = dir + "/ZUN/GFILES";
    std::filesystem::create_directories(gfiles);
    const std::string user = gfiles + "/USER.LST";
    const std::string floor = gfiles + "/FLOOR.LST";
    const std::string backup = dir + "/KORV.BAK";
    const std::string copy = dir + "/CP.BAK";
    const std::string& data = data_[plan.records];
    const std::string block = data.substr(kColorBlock0, 20);
    Watcher watcher;
    watcher.Watch(gfiles);
    watcher.Watch(dir);

    Session s(dir, binary_);
    const CpuClock cpu(s.pid());
    watcher.Own(user, cpu);
    const TimePoint title = s.WaitText("2.6)");
    if (plan.main) run.startup_ms = Ms(title - s.start());
    s.Send(" ");
    s.WaitText("(Y/N)");
    s.Send("n\r");
    s.WaitText("RECORDS", s.bytes());
    s.Drain(0.3);
    if (plan.main) Menu(s, cpu, idle, run);

    MakeFile(user, data, plan.state);
    std::vector<std::pair<double, double>> loads;  // LOAD, cp + fsync
    for (int i = 0; i < (plan.main ? kPairs : 1); ++i) {
      const bool cp_first = (turn + i) % 2 == 1;
      double cp_ms = kNone;
      if (plan.main && cp_first) cp_ms = CpAndFsync(user, copy);
      const std::size_t mark = s.bytes();
      s.Send("l");
      s.WaitText("PATHNAME", mark);
      s.Drain(0.05);
      if (plan.main && i == 0) {
        std::vector<double> latencies;
        for (int k = 0; k < 20; ++k) {
          latencies.push_back(s.Latency(k % 2 ? "\x1b[D" : "\x1b[C"));
          s.Drain(0.01);
        }
        run.key_latency_ms = Median(latencies);
      }
      const TimePoint enter = s.Send("\r");
      const Arrival loaded =
          s.WaitScreen([&] { return s.Row(1).rfind("B/W", 0) == 0; }, "the end of LOAD");
      if (plan.main && !cp_first) cp_ms = CpAndFsync(user, copy);
      loads.emplace_back(Ms(loaded.at - enter), cp_ms);
      s.Drain(0.1);
    }
    if (plan.main) {
      run.load_ms = MedianOf(loads, [](auto& l) { return l.first; });
      run.load_cp_ms = MedianOf(loads, [](auto& l) { return l.second; });
      run.load_ratio = MedianOf(loads, [](auto& l) { return l.first / l.second; });
    }

    // CHANGE writes records 1 to RecordCount - 1, the range a load leaves. The file is made
    // afresh and loaded for each pair, and the floor writes that same file, before or after
    // the program: two files made alike can differ by 15 % in what a write costs whoever
    // writes it (seen in the dirty state, where the size of the cache's folios decides).
    // Writing the same blocks again leaves each state as it was, but for the written-back
    // one, whose pages the first writer dirties; the order alternates. UNDO after each pair
    // blanks row 20, so that the next FINISHED is seen to come.
    std::vector<Pair> pairs;
    std::vector<std::pair<double, double>> undos;  // UNDO, cp + fsync
    for (int i = 0; i < plan.pairs; ++i) {
      const bool floor_first = (turn + i) % 2 == 1;
      MakeFile(user, data, plan.state);
      Load(s);
      pairs.push_back(OnePair(s, watcher, cpu, user, block, plan.records - 1, floor_first));
      if (!plan.main && i + 1 == plan.pairs) break;
      // cp's copy goes over a file in the state of UNDO's: made alike, then written so.
      if (plan.main) {
        MakeFile(floor, data, plan.state);
        RunFloor(watcher, floor, block, 1, plan.records - 1);
      }
      double cp_ms = kNone;
      if (plan.main && floor_first) cp_ms = CpAndFsync(backup, floor);
      const double undo_ms = Undo(s, watcher, backup);
      if (plan.main && !floor_first) cp_ms = CpAndFsync(backup, floor);
      undos.emplace_back(undo_ms, cp_ms);
    }
    if (plan.main) {
      run.undo_ms = MedianOf(undos, [](auto& u) { return u.first; });
      run.undo_cp_ms = MedianOf(undos, [](auto& u) { return u.second; });
      run.undo_ratio = MedianOf(undos, [](auto& u) { return u.first / u.second; });
      // The board adds a user after the load: the file is of another length than KORV.BAK,
      // and UNDO replaces it whole. cp goes over a file made and lengthened alike.
      const std::string added = tools::MakeUserFile(1, 77);
      std::vector<std::pair<double, double>> wholes;
      for (int i = 0; i < 4; ++i) {
        AppendTo(user, added);
        MakeFile(floor, data, plan.state);
        AppendTo(floor, added);
        double cp_ms = kNone;
        if (i % 2 == 1) cp_ms = CpAndFsync(backup, floor);
        const double undo_ms = Undo(s, watcher, backup);
        if (i % 2 == 0) cp_ms = CpAndFsync(backup, floor);
        wholes.emplace_back(undo_ms, cp_ms);
      }
      run.undo_whole_ms = MedianOf(wholes, [](auto& u) { return u.first; });
      run.undo_whole_ratio = MedianOf(wholes, [](auto& u) { return u.first / u.second; });
      run.rss_mib = static_cast<double>(PeakRssKiB(s.pid())) / 1024.0;
    }
    s.Send("e");
    s.Finish();
    watcher.Disown(user);
    std::filesystem::remove_all(dir);

    // Means over the pairs for the cost of a write. A comparison is each pair's, its median
    // taken over the pairs of each order and the two averaged. Now and then one writer of a
    // pair pays tens of milliseconds more (in the dirty state 37 of 160, whoever writes):
    // a median drops that. Were the order to matter (the written-back state's first writer
    // dirties its pages), one median over all the pairs would fall between the two orders'
    // groups, wherever their spreads put it.
    auto by_order = [&](const std::function<double(const Pair&)>& field) {
      std::vector<double> order[2];
      for (const Pair& p : pairs) order[p.floor_first ? 1 : 0].push_back(field(p));
      if (order[0].empty() || order[1].empty()) return MedianOf(pairs, field);
      return (Median(order[0]) + Median(order[1])) / 2;
    };
    auto mean = [&](double Pair::*field) {
      double total = 0;
      for (const Pair& p : pairs) total += p.*field;
      return total / static_cast<double>(pairs.size());
    };
    Change c;
    c.wall_ms = mean(&Pair::wall_ms);
    c.floor_wall_ms = mean(&Pair::floor_wall_ms);
    c.ratio = by_order([](const Pair& p) { return p.wall_ms / p.floor_wall_ms; });
    c.own_cpu_us = by_order([](const Pair& p) { return p.cpu_ms - p.floor_cpu_ms; }) * 1e3 /
                   (plan.records - 1);
    c.finished_over_floor_ms =
        MedianOf(pairs, [](const Pair& p) { return p.key_to_finished_ms - p.floor_wall_ms; });
    c.key_to_open_ms = MedianOf(pairs, [](const Pair& p) { return p.key_to_open_ms; });
    c.close_to_finished_ms = MedianOf(pairs, [](const Pair& p) { return p.close_to_finished_ms; });
    c.output_kib = MedianOf(pairs, [](const Pair& p) { return p.output_kib; });
    return c;
  }

  Pair OnePair(Session& s, Watcher& watcher, const CpuClock& program_cpu, const std::string& user,
               const std::string& block, int last, bool floor_first) {
    Pair pair{};
    pair.floor_first = floor_first;
    auto floor_run = [&] {
      s.Drain(0.02 + Uniform(0, 0.1));  // as the program waits for its key
      const Span span = RunFloor(watcher, user, block, 1, last);
      watcher.Own(user, program_cpu);
      pair.floor_wall_ms = span.wall_ms;
      pair.floor_cpu_ms = span.cpu_ms;
    };
    if (floor_first) floor_run();
    // At a random point of the marquee's step, as an operator's key would come.
    s.Drain(0.02 + Uniform(0, 0.1));
    const std::size_t mark = s.bytes();
    MakeWriter(s.pid(), true);
    watcher.Arm(true);
    const TimePoint key = s.Send("c");
    const Arrival finished =
        s.WaitScreen([&] { return s.Row(20).rfind("FINISHED", 0) == 0; }, "FINISHED");
    const Span span = OpenToClose(watcher, user, key);
    watcher.Arm(false);
    MakeWriter(s.pid(), false);
    pair.wall_ms = span.wall_ms;
    pair.cpu_ms = span.cpu_ms;
    pair.key_to_open_ms = Ms(span.open - key);
    pair.key_to_finished_ms = Ms(finished.at - key);
    pair.close_to_finished_ms = Ms(finished.at - span.close);
    pair.output_kib = static_cast<double>(finished.end - mark) / 1024.0;
    if (!floor_first) floor_run();
    if (std::getenv("ZUN_BENCH_PAIRS") != nullptr) {
      std::fprintf(stderr,
                   "    %s first: program %7.2f ms (CPU %7.2f), floor %7.2f ms (CPU %7.2f)\n",
                   floor_first ? "floor  " : "program", pair.wall_ms, pair.cpu_ms,
                   pair.floor_wall_ms, pair.floor_cpu_ms);
    }
    return pair;
  }

  // LOAD FILE with the path shown, until the swatches are on the screen.
  void Load(Session& s) {
    const std::size_t mark = s.bytes();
    s.Send("l");
    s.WaitText("PATHNAME", mark);
    s.Drain(0.05);
    s.Send("\r");
    s.WaitScreen([&] { return s.Row(1).rfind("B/W", 0) == 0; }, "the end of LOAD");
    s.Drain(0.1);
  }

  // UNDO from the open of KORV.BAK to the frame that reports the copy, in ms; then waits
  // until rows 20 and 21 are blank again.
  double Undo(Session& s, Watcher& watcher, const std::string& backup) {
    s.Drain(0.02 + Uniform(0, 0.1));
    const std::size_t mark = s.bytes();
    // The watcher sleeps between events here: its spinning would share the machine with
    // the copy, which cp does not meet, and waking costs little against 40 ms.
    const TimePoint key = s.Send("u");
    // The report is blanked again at once, often in the same read: so it is looked for in
    // the bytes, not on the screen.
    const TimePoint shown = s.WaitText("copied", mark);
    const FileEvent open = watcher.Await(backup, IN_OPEN, key);
    s.WaitScreen([&] { return s.Row(20).find_first_not_of(' ') == std::string::npos; },
                 "rows 20 and 21 blanked", 60, true);
    return Ms(shown - open.at);
  }

  // The menu at rest: idle CPU, the marquee's step, and how soon Down moves the bar.
  void Menu(Session& s, const CpuClock& cpu, bool idle, Run& run) {
    const double cpu0 = cpu.Seconds();
    const TimePoint t0 = Clock::now();
    const std::size_t first = s.arrivals().size();
    s.Drain(idle ? 10.0 : 2.0);
    if (idle) run.idle_share = (cpu.Seconds() - cpu0) / (Ms(Clock::now() - t0) / 1e3);
    // One frame per step: reads less than 5 ms apart are one frame.
    std::vector<double> steps;
    TimePoint last{};
    for (std::size_t i = first; i < s.arrivals().size(); ++i) {
      const TimePoint at = s.arrivals()[i].at;
      if (last != TimePoint{} && Ms(at - last) < 5) continue;
      if (last != TimePoint{}) steps.push_back(Ms(at - last));
      last = at;
    }
    run.marquee_step_ms = Median(steps);

    const VTermColor bar = s.Background(kFirstItemRow, kItemColumn);  // LOAD FILE at start
    const VTermColor normal = s.Background(kFirstItemRow + 1, kItemColumn);
    if (vterm_color_is_equal(&bar, &normal)) Die("no menu bar on the screen");
    auto bar_row = [&] {
      for (int row = kFirstItemRow; row <= kLastItemRow; ++row) {
        VTermColor bg = s.Background(row, kItemColumn);
        if (vterm_color_is_equal(&bg, &bar)) return row;
      }
      return 0;
    };
    std::vector<double> reactions;
    for (int i = 0; i < kDownPresses; ++i) {
      s.Drain(0.02 + Uniform(0, 0.1));  // a random point of the marquee's step
      const int from = bar_row();
      const int to = from == kLastItemRow ? kFirstItemRow : from + 1;
      const TimePoint sent = s.Send("\x1b[B");
      const Arrival moved = s.WaitScreen([&] { return bar_row() == to; }, "the bar's move");
      reactions.push_back(Ms(moved.at - sent));
    }
    run.down_median_ms = Median(reactions);
    run.down_worst_ms = *std::max_element(reactions.begin(), reactions.end());
  }

  double Uniform(double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random_);
  }

  std::string binary_, disk_dir_, tmpfs_dir_;
  std::map<int, std::string> data_;
  std::mt19937 random_{12};
};

// ---------------------------------------------------------------------------------------
// The report.

struct Figure {
  double median, low, high;
};

Figure Summarise(const std::vector<Run>& runs, const std::function<double(const Run&)>& field) {
  std::vector<double> v;
  for (const Run& r : runs) {
    const double x = field(r);
    if (!std::isnan(x)) v.push_back(x);
  }
  if (v.empty()) return {kNone, kNone, kNone};
  std::sort(v.begin(), v.end());
  return {Median(v), v.front(), v.back()};
}

void PrintRow(const std::vector<Run>& runs, const std::string& name, const char* unit,
              const char* goal, const std::function<double(const Run&)>& field) {
  const Figure f = Summarise(runs, field);
  std::printf("%-50s %9.3f [%9.3f .. %9.3f]  %-5s %s\n", name.c_str(), f.median, f.low, f.high,
              unit, goal);
}

void Report(const std::vector<Run>& runs) {
  std::printf("%-50s %9s %23s  %-5s %s\n", "figure", "median", "spread", "unit", "goal");
  for (int p = 0; p < kPlanCount; ++p) {
    if (kPlans[p].records != kMaxRecords) continue;
    PrintRow(runs, std::string("CHANGE open-close / floor, ") + kPlans[p].name, "x", "<= 1.10",
             [p](const Run& r) { return r.change[p].ratio; });
  }
  for (int p = 0; p < kPlanCount; ++p) {
    if (kPlans[p].records != kMaxRecords) continue;
    PrintRow(runs, std::string("CHANGE CPU - floor CPU, per write, ") + kPlans[p].name, "us",
             "<= 0.1", [p](const Run& r) { return r.change[p].own_cpu_us; });
  }
  PrintRow(runs, "  CHANGE's loop in-process, writes doing nothing", "ns", "<= 100",
           [](const Run& r) { return r.own_work_ns; });
  PrintRow(runs, "CHANGE key to FINISHED - floor", "ms", "<= 8",
           [](const Run& r) { return r.change[0].finished_over_floor_ms; });
  PrintRow(runs, "  of which the close of USER.LST to FINISHED", "ms", "",
           [](const Run& r) { return r.change[0].close_to_finished_ms; });
  PrintRow(runs, "terminal output of CHANGE", "KiB", "<= 1",
           [](const Run& r) { return r.change[0].output_kib; });
  PrintRow(runs, "menu reaction, Down to the bar's move, median", "ms", "<= 1",
           [](const Run& r) { return r.down_median_ms; });
  PrintRow(runs, "menu reaction, Down to the bar's move, worst", "ms", "<= 5",
           [](const Run& r) { return r.down_worst_ms; });
  PrintRow(runs, "menu reaction, C to the open of USER.LST", "ms", "<= 1", [](const Run& r) {
    std::vector<double> v;
    for (const Change& c : r.change) v.push_back(c.key_to_open_ms);
    return Median(v);
  });
  PrintRow(runs, "marquee step, median", "ms", "100 +- 1",
           [](const Run& r) { return r.marquee_step_ms; });
  PrintRow(runs, "LOAD 19 MB, Enter to the loaded screen", "ms", "",
           [](const Run& r) { return r.load_ms; });
  PrintRow(runs, "cp + fsync of the same file", "ms", "",
           [](const Run& r) { return r.load_cp_ms; });
  PrintRow(runs, "LOAD / (cp + fsync)", "x", "<= 0.9", [](const Run& r) { return r.load_ratio; });
  PrintRow(runs, "UNDO, open of KORV.BAK to the copy's report", "ms", "",
           [](const Run& r) { return r.undo_ms; });
  PrintRow(runs, "cp + fsync of KORV.BAK", "ms", "", [](const Run& r) { return r.undo_cp_ms; });
  PrintRow(runs, "UNDO / (cp + fsync)", "x", "<= 1.0", [](const Run& r) { return r.undo_ratio; });
  PrintRow(runs, "UNDO of another length, open of KORV.BAK to the report", "ms", "",
           [](const Run& r) { return r.undo_whole_ms; });
  PrintRow(runs, "UNDO of another length / (cp + fsync)", "x", "<= 1.0",
           [](const Run& r) { return r.undo_whole_ratio; });
  PrintRow(runs, "idle CPU, menu waiting 10 s", "%", "<= 0.5",
           [](const Run& r) { return r.idle_share * 100; });
  PrintRow(runs, "start-up to the title frame", "ms", "<= 20",
           [](const Run& r) { return r.startup_ms; });
  PrintRow(runs, "peak RSS, whole run", "MiB", "<= 8", [](const Run& r) { return r.rss_mib; });
  PrintRow(runs, "key latency in the path field, median", "ms", "<= 2",
           [](const Run& r) { return r.key_latency_ms; });

  std::printf("\nCHANGE per write, open to close (medians):\n");
  std::printf("%-26s %11s %11s %8s %15s\n", "file", "program us", "floor us", "ratio",
              "CPU - floor us");
  for (int p = 0; p < kPlanCount; ++p) {
    const double writes = kPlans[p].records - 1;
    std::printf(
        "%-26s %11.3f %11.3f %8.3f %15.3f\n", kPlans[p].name,
        Summarise(runs, [p](const Run& r) { return r.change[p].wall_ms; }).median * 1e3 / writes,
        Summarise(runs, [p](const Run& r) { return r.change[p].floor_wall_ms; }).median * 1e3 /
            writes,
        Summarise(runs, [p](const Run& r) { return r.change[p].ratio; }).median,
        Summarise(runs, [p](const Run& r) { return r.change[p].own_cpu_us; }).median);
  }
}

// ---------------------------------------------------------------------------------------
// The program's own work per record without the file: CHANGE's loop in this process on a
// machine whose writes do nothing and whose present reads the clock once, as the terminal
// host's frame limiter does. Beside the kernel's 1.5 to 6 us per write this is what the
// program can change.

// Files whose writes do nothing, of the largest size the program takes.
class NoWriteFiles : public host::DosServices {
 public:
  static constexpr std::int64_t kBytes = std::int64_t{kRecordBytes} * kMaxRecords;

  host::FileStatus OpenTest(std::string_view, std::int64_t& length_bytes) override {
    length_bytes = kBytes;
    return host::FileStatus::kOk;
  }
  host::FileStatus OpenByteMode(std::string_view) override { return host::FileStatus::kOk; }
  host::FileStatus OpenWriteTest(std::string_view) override { return host::FileStatus::kOk; }
  host::FileStatus ReadAt(std::int64_t, std::size_t, std::string&) override {
    return host::FileStatus::kOk;
  }
  host::FileStatus WriteAt(std::int64_t, std::string_view) override {
    return host::FileStatus::kOk;
  }
  host::FileStatus Length(std::int64_t& length_bytes) override {
    length_bytes = kBytes;
    return host::FileStatus::kOk;
  }
  host::FileStatus Identify(host::FileIdentity& identity) override {
    identity = {};
    identity.length_bytes = kBytes;
    return host::FileStatus::kOk;
  }
  void Close() override {}
  host::FileStatus LockOpenFile() override { return host::FileStatus::kOk; }
  host::FileStatus Stat(std::string_view, bool, host::FileIdentity& identity) override {
    return Identify(identity);
  }
  host::FileStatus LockDrive() override { return host::FileStatus::kOk; }
  host::FileStatus DiffFiles(std::string_view, bool, std::string_view, std::vector<host::ByteSpan>&,
                             host::FileIdentity&, host::FileIdentity&, std::string&) override {
    return host::FileStatus::kOk;
  }
  using host::DosServices::RunCommand;
  host::CommandResult RunCommand(const std::vector<std::string>&,
                                 const host::CopyChecks&) override {
    return {};
  }
  host::CommandResult FinishCopy(bool) override { return {}; }
};

class NoWriteMachine : public host::Host {
 public:
  // With the terminal host's own frame limiter.
  void Present(const host::Screen&, bool urgent) override {
    if (urgent || pacer_.Due()) pacer_.Drawn();
  }
  bool Sleep(double, bool) override { return false; }
  host::Key TakeKey() override { return {}; }
  double MonotonicSeconds() override { return 0; }
  double LocalTimeOfDay() override { return 0; }
  void StartTone(int, double) override {}
  void RingBell() override {}
  host::DosServices& Dos() override { return files_; }
  host::Registers Interrupt(int, const host::Registers& in) override { return in; }
  bool SetDisplayMode(host::DisplayMode) override { return true; }

 private:
  NoWriteFiles files_;
  host::FramePacer pacer_;
};

// Nanoseconds per record, the median of 31 CHANGEs, on the writers' CPU.
double OwnWorkPerRecordNs() {
  int result[2];
  if (::pipe2(result, O_CLOEXEC) != 0) Die("pipe2");
  const pid_t pid = ::fork();
  if (pid == 0) {
    MakeWriter(0, true);
    NoWriteMachine machine;
    console::AttachHost(machine);
    userfile::FileLoaded = 1;
    userfile::RecordCount = kMaxRecords;
    userfile::RangeFrom = 1;
    userfile::RangeTo = kMaxRecords;
    userfile::ColorBlock = std::string(20, '\x17');
    userfile::LoadedPath = "USER.LST";
    std::vector<double> ns;
    for (int i = 0; i < 31; ++i) {
      const TimePoint start = Clock::now();
      userfile::ApplyColors();
      ns.push_back(Ms(Clock::now() - start) * 1e6 / (kMaxRecords - 1));
    }
    std::sort(ns.begin(), ns.end());
    const double median = ns[ns.size() / 2];
    [[maybe_unused]] ssize_t ignored = ::write(result[1], &median, sizeof median);
    ::_exit(0);
  }
  ::close(result[1]);
  double median = kNone;
  if (::read(result[0], &median, sizeof median) != sizeof median) median = kNone;
  ::close(result[0]);
  ::waitpid(pid, nullptr, 0);
  return median;
}

// Keeps the writers' CPU busy at the lowest priority, so that the program and the floor both
// meet a CPU running at its steady speed: here a CPU that has idled runs its first tens of
// milliseconds of work at about half speed, and one CHANGE lasts about that long.
class Warmer {
 public:
  Warmer() {
    if (g_writer_cpu < 0) return;
    thread_ = std::thread([this] {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(g_writer_cpu, &one);
      ::sched_setaffinity(0, sizeof one, &one);
      sched_param param{};
      ::sched_setscheduler(0, SCHED_IDLE, &param);
      while (!stop_) {
      }
    });
  }
  ~Warmer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  // The session changes directory before it starts the binary.
  const std::string binary =
      std::filesystem::absolute(argc > 1 ? argv[1] : ZUNCOLOR_BINARY).string();
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const int idle_runs = std::min(runs, 3);
  ChooseWriterCpu();

  char pattern[] = "/tmp/zuncolor-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) Die("mkdtemp");
  const std::string base = pattern;
  // A tmpfs of our own where we may mount one, else the system's /dev/shm.
  std::string tmpfs = base + "/tmpfs";
  std::filesystem::create_directories(tmpfs);
  const bool mounted = ::mount("zuncolor-bench", tmpfs.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                               "size=256m,mode=0700") == 0;
  std::string shm_dir;
  if (mounted) {
    std::snprintf(g_mount_point, sizeof g_mount_point, "%s", tmpfs.c_str());
    ::signal(SIGINT, OnStop);
    ::signal(SIGTERM, OnStop);
    ::signal(SIGHUP, OnStop);
  } else {
    char shm_pattern[] = "/dev/shm/zuncolor-bench-XXXXXX";
    if (::mkdtemp(shm_pattern) == nullptr) Die("no tmpfs: cannot mount one nor use /dev/shm");
    shm_dir = shm_pattern;
    tmpfs = shm_dir;
  }
  g_cleanup = [&] {
    if (g_mount_point[0] != '\0') ::umount2(g_mount_point, MNT_DETACH);
    g_mount_point[0] = '\0';
    if (!shm_dir.empty()) std::filesystem::remove_all(shm_dir);
    std::filesystem::remove_all(base);
  };

  std::vector<Run> results;
  {
    const Warmer warmer;
    Bench bench(binary, base, tmpfs);
    for (int i = 0; i < runs; ++i) {
      std::fprintf(stderr, "run %d of %d...\n", i + 1, runs);
      results.push_back(bench.OneRun(i, i < idle_runs));
      results.back().own_work_ns = OwnWorkPerRecordNs();
    }
  }
  g_cleanup();

  std::printf("zuncolor benchmark: %d runs, median [min .. max] of the runs' figures\n", runs);
  std::printf("tmpfs: %s; CPU time: %s; writers: %s\n\n",
              mounted ? "mounted for the bench" : "/dev/shm (no mount allowed)",
              CpuClock::exact() ? "task-clock counters" : "scheduler ticks only (no perf events)",
              g_writer_cpu < 0 ? "on any CPU (only one)"
              : g_realtime     ? "alone on the last CPU, real-time"
                               : "alone on the last CPU (real-time refused)");
  Report(results);
  return 0;
}
