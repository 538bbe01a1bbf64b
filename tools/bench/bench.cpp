// The terminal host draws only changed cells, so a text is searched for by one word.
// Drives the real zuncolor in a pseudo-terminal on a 32,767-record user file and prints the
// figures of the performance goals: median and spread over several runs, ratios side by side.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/userfile_gen.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRecords = 32767;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// CPU time of every thread of `pid`, in seconds, from the scheduler's nanosecond counters.
double CpuSeconds(pid_t pid) {
  double total = 0;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      total += std::atof(Slurp(dir + "/" + e->d_name + "/schedstat").c_str()) / 1e9;
    }
    ::closedir(d);
  }
  return total;
}

long PeakRssKiB(pid_t pid) {
  const std::string status = Slurp("/proc/" + std::to_string(pid) + "/status");
  const std::size_t at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

class Session {
 public:
  Session(const std::string& dir, const char* binary) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    start_ = Clock::now();
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      if (::chdir(dir.c_str()) != 0) ::_exit(120);
      ::setenv("TERM", "xterm-256color", 1);
      ::execl(binary, binary, static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Session() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(master_);
  }
  pid_t pid() const { return pid_; }
  Clock::time_point start() const { return start_; }
  std::size_t bytes() const { return output_.size(); }

  void Send(const std::string& keys) {
    if (::write(master_, keys.data(), keys.size()) < 0) std::perror("write");
  }
  // Reads until `text` shows up after byte `from`; returns when it arrived.
  Clock::time_point WaitFor(const std::string& text, std::size_t from = 0, double timeout_s = 60) {
    const auto end = Clock::now() + std::chrono::duration<double>(timeout_s);
    for (;;) {
      const std::size_t at = output_.find(text, from);
      if (at != std::string::npos) return arrival_[at];
      if (Clock::now() > end) {
        std::fprintf(stderr, "bench: timed out waiting for \"%s\"\n", text.c_str());
        std::exit(1);
      }
      Pump(50);
    }
  }
  // Reads whatever comes for `seconds`.
  void Drain(double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) Pump(20);
  }
  // Time from now until the next output byte.
  double Latency(const std::string& key) {
    const std::size_t before = output_.size();
    const auto sent = Clock::now();
    Send(key);
    while (output_.size() == before) Pump(100);
    return Seconds(arrival_[before] - sent);
  }
  void Finish() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  void Pump(int timeout_ms) {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return;
    char buffer[65536];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return;
    const auto now = Clock::now();
    output_.append(buffer, static_cast<std::size_t>(n));
    arrival_.resize(output_.size(), now);
  }
  int master_ = -1;
  pid_t pid_ = -1;
  Clock::time_point start_;
  std::string output_;
  std::vector<Clock::time_point> arrival_;
};

struct Run {
  double startup_s, change_cpu_s, change_wall_s, reaction_s, idle_share;
  double floor_cpu_s, floor_wall_s;
  double output_kib, rss_mib, key_latency_s;
};

double ThreadCpu() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void WriteFresh(const std::string& path, const std::string& data) {
  std::filesystem::remove(path);
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<long>(data.size()));
}

// The floor: the same positioned 20-byte writes and a close, with nothing else. The cost of
// a write depends on the state of the file's pages in the cache (and on whether the kernel
// is writing them back), so the floor's file is made and read when the program's is, and
// the floor runs right before the program's CHANGE.
void Floor(const std::string& path, const std::string& data, double& cpu_s, double& wall_s) {
  const std::string block = data.substr(549, 20);
  const auto wall0 = Clock::now();
  const double cpu0 = ThreadCpu();
  int fd = ::open(path.c_str(), O_RDWR);
  for (int r = 0; r < kRecords; ++r) {
    if (::pwrite(fd, block.data(), 20, 585L * r + 549) != 20) std::perror("pwrite");
  }
  ::close(fd);
  cpu_s = ThreadCpu() - cpu0;
  wall_s = Seconds(Clock::now() - wall0);
}

Run OneRun(const std::string& dir, const std::string& data, const char* binary, bool idle) {
  Run run{};
  const std::string user = dir + "/ZUN/GFILES/USER.LST";
  const std::string floor_file = dir + "/FLOOR.LST";
  WriteFresh(user, data);
  WriteFresh(floor_file, data);
  Session s(dir, binary);
  run.startup_s = Seconds(s.WaitFor("2.6)") - s.start());
  s.Send(" ");
  s.WaitFor("(Y/N)");
  s.Send("n\r");
  std::size_t mark = s.bytes();
  s.WaitFor("RECORDS", mark);
  s.Drain(0.3);
  if (idle) {
    const double cpu0 = CpuSeconds(s.pid());
    const auto t0 = Clock::now();
    s.Drain(10.0);
    run.idle_share = (CpuSeconds(s.pid()) - cpu0) / Seconds(Clock::now() - t0);
  } else {
    run.idle_share = -1;
  }
  mark = s.bytes();
  s.Send("l");
  s.WaitFor("PATHNAME", mark);
  s.Drain(0.05);
  std::vector<double> latencies;
  for (int i = 0; i < 20; ++i) {
    latencies.push_back(s.Latency(i % 2 ? "\x1b[D" : "\x1b[C"));
    s.Drain(0.01);
  }
  std::sort(latencies.begin(), latencies.end());
  run.key_latency_s = latencies[latencies.size() / 2];
  mark = s.bytes();
  s.Send("\r");
  s.WaitFor("records.", mark);
  Slurp(floor_file);  // as the backup read the user file
  mark = s.bytes();
  s.Send("w");
  s.WaitFor("RANGE", mark);
  s.Send("*\r");
  s.WaitFor("32767", mark);
  // At a random point of the marquee's 0.1 s step, as an operator's key would come.
  s.Drain(0.3 + static_cast<double>(std::rand() % 100) / 1000.0);

  Floor(floor_file, data, run.floor_cpu_s, run.floor_wall_s);
  mark = s.bytes();
  const double cpu0 = CpuSeconds(s.pid());
  const auto key_sent = Clock::now();
  s.Send("c");
  const auto first = s.WaitFor("Changed", mark);
  const auto finished = s.WaitFor("FINISHED", mark);
  const std::size_t end_bytes = s.bytes();
  run.change_cpu_s = CpuSeconds(s.pid()) - cpu0;
  run.change_wall_s = Seconds(finished - first);
  run.reaction_s = Seconds(first - key_sent);
  run.output_kib = static_cast<double>(end_bytes - mark) / 1024.0;

  mark = s.bytes();
  s.Send("u");
  s.WaitFor("copied", mark);
  s.Drain(0.3);
  run.rss_mib = static_cast<double>(PeakRssKiB(s.pid())) / 1024.0;
  s.Send("e");
  s.Finish();

  return run;
}

struct Figure {
  double median, low, high;
};

Figure Summarise(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

}  // namespace

int main(int argc, char** argv) {
  // The session changes directory before it starts the binary.
  const std::string binary_path =
      std::filesystem::absolute(argc > 1 ? argv[1] : ZUNCOLOR_BINARY).string();
  const char* binary = binary_path.c_str();
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const int idle_runs = std::min(runs, 3);
  char pattern[] = "/tmp/zuncolor-bench-XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  std::filesystem::create_directories(dir + "/ZUN/GFILES");
  const std::string data = tools::MakeUserFile(kRecords, 99);

  std::vector<Run> results;
  for (int i = 0; i < runs; ++i) {
    std::fprintf(stderr, "run %d of %d...\n", i + 1, runs);
    results.push_back(OneRun(dir, data, binary, i < idle_runs));
  }
  std::filesystem::remove_all(dir);

  auto column = [&](auto field) {
    std::vector<double> v;
    for (const Run& r : results) {
      const double x = field(r);
      if (x >= 0) v.push_back(x);
    }
    return Summarise(v);
  };
  struct Row {
    const char* name;
    Figure figure;
    const char* unit;
    double scale;
    const char* goal;
  };
  const Row rows[] = {
      {"CHANGE CPU (key to FINISHED)", column([](const Run& r) { return r.change_cpu_s; }), "ms", 1e3, ""},
      {"floor CPU (bare pwrite loop)", column([](const Run& r) { return r.floor_cpu_s; }), "ms", 1e3, ""},
      {"CHANGE CPU / floor CPU", column([](const Run& r) { return r.change_cpu_s / r.floor_cpu_s; }), "x", 1, "<= 1.5"},
      {"CHANGE wall (first frame to FINISHED)", column([](const Run& r) { return r.change_wall_s; }), "ms", 1e3, ""},
      {"floor wall", column([](const Run& r) { return r.floor_wall_s; }), "ms", 1e3, ""},
      {"CHANGE wall / floor wall", column([](const Run& r) { return r.change_wall_s / r.floor_wall_s; }), "x", 1, "<= 1.5"},
      {"menu reaction (key to first frame)", column([](const Run& r) { return r.reaction_s; }), "ms", 1e3, "<= 100 by design"},
      {"terminal output of CHANGE", column([](const Run& r) { return r.output_kib; }), "KiB", 1, "<= 16"},
      {"idle CPU, menu waiting 10 s", column([](const Run& r) { return r.idle_share; }), "% core", 100, "<= 0.5"},
      {"start-up to title frame", column([](const Run& r) { return r.startup_s; }), "ms", 1e3, "<= 20"},
      {"peak RSS, whole run", column([](const Run& r) { return r.rss_mib; }), "MiB", 1, "<= 8"},
      {"key latency, median", column([](const Run& r) { return r.key_latency_s; }), "ms", 1e3, "<= 2"},
  };
  std::printf("zuncolor benchmark: %d runs on %d records (median, [min .. max])\n\n", runs, kRecords);
  std::printf("%-40s %10s %21s  %-8s %s\n", "figure", "median", "spread", "unit", "goal");
  for (const Row& row : rows) {
    std::printf("%-40s %10.3f [%8.3f .. %8.3f]  %-8s %s\n", row.name, row.figure.median * row.scale,
                row.figure.low * row.scale, row.figure.high * row.scale, row.unit, row.goal);
  }
  return 0;
}
