// Drives the real zuncolor in a pseudo-terminal on generated user files and prints the
// figures of the performance goals: each a median over the runs with its spread, every
// ratio taken inside one run.
//
// CHANGE and the floor (a bare loop of the same writes, in a process of its own) are timed
// the same way: from the open of their file to its close, as inotify on the file's
// directory reports them to a thread that reads the events as they come and reads the
// writer's CPU clock with each (watcher.h, cpu_clock.h). The screen is a libvterm terminal
// fed with every read of the pseudo-terminal, so "when was X drawn" is the arrival of the
// bytes that drew it (session.h). The boards and their pairs are in plan.h and run.h.
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/bench/common.h"
#include "tools/bench/cpu_clock.h"
#include "tools/bench/own_work.h"
#include "tools/bench/plan.h"
#include "tools/bench/report.h"
#include "tools/bench/run.h"
#include "tools/bench/writers.h"

namespace {

char g_mount_point[4096];  // for the signal handler: a stopped bench leaves no mount behind

void OnStop(int sig) {
  if (g_mount_point[0] != '\0') ::umount2(g_mount_point, MNT_DETACH);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

int main(int argc, char** argv) {
  // The session changes directory before it starts the binary.
  const std::string binary =
      std::filesystem::absolute(argc > 1 ? argv[1] : ZUNCOLOR_BINARY).string();
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const int idle_runs = std::min(runs, 3);
  bench::ChooseWriterCpu();

  char pattern[] = "/tmp/zuncolor-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) bench::Die("mkdtemp");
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
    if (::mkdtemp(shm_pattern) == nullptr)
      bench::Die("no tmpfs: cannot mount one nor use /dev/shm");
    shm_dir = shm_pattern;
    tmpfs = shm_dir;
  }
  const auto cleanup = [&] {
    if (g_mount_point[0] != '\0') ::umount2(g_mount_point, MNT_DETACH);
    g_mount_point[0] = '\0';
    if (!shm_dir.empty()) std::filesystem::remove_all(shm_dir);
    std::filesystem::remove_all(base);
  };
  bench::SetCleanup(cleanup);

  std::vector<bench::Run> results;
  {
    const bench::Warmer warmer;
    bench::Bench runner(binary, base, tmpfs);
    for (int i = 0; i < runs; ++i) {
      std::fprintf(stderr, "run %d of %d...\n", i + 1, runs);
      results.push_back(runner.OneRun(i, i < idle_runs));
      results.back().own_work_ns = bench::OwnWorkPerRecordNs();
    }
  }
  cleanup();

  std::printf("zuncolor benchmark: %d runs, median [min .. max] of the runs' figures\n", runs);
  std::printf(
      "tmpfs: %s; CPU time: %s; writers: %s\n\n",
      mounted ? "mounted for the bench" : "/dev/shm (no mount allowed)",
      bench::CpuClock::exact() ? "task-clock counters" : "scheduler ticks only (no perf events)",
      bench::WriterCpu() < 0     ? "on any CPU (only one)"
      : bench::WritersRealtime() ? "alone on the last CPU, real-time"
                                 : "alone on the last CPU (real-time refused)");
  bench::Report(results);
  return 0;
}
